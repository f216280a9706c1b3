import { Component, type ComponentChildren, type InputHTMLAttributes } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";
import {
  ExternalLink,
  PanelBottomClose,
  PanelLeftClose,
  PanelRightClose,
  RotateCcw,
  TriangleAlert,
} from "lucide-preact";
import { useStore } from "./context";
import type { Histogram as HistogramData } from "../store/types";
import { panelInfo } from "../store/panels";
import type { SliderSpec } from "../generated/settings";
import type { SubTabPanel } from "../store/chrome";

// Keeps a failure while drawing one area inside that area: the rest of the window goes on.
export class ModuleBoundary extends Component<
  { name: string; children: ComponentChildren },
  { error: Error | null; round: number }
> {
  state = { error: null as Error | null, round: 0 };
  static getDerivedStateFromError(error: Error) {
    return { error };
  }
  componentDidCatch(error: Error) {
    this.setState({ error });
  }
  render() {
    if (this.state.error)
      return (
        <ModuleError
          name={this.props.name}
          error={this.state.error}
          onRetry={() => this.setState({ error: null, round: this.state.round + 1 })}
        />
      );
    return <ModuleKey key={this.state.round}>{this.props.children}</ModuleKey>;
  }
}

function ModuleKey({ children }: { children: ComponentChildren }) {
  return <>{children}</>;
}

function ModuleError({
  name,
  error,
  onRetry,
}: {
  name: string;
  error: Error;
  onRetry: () => void;
}) {
  const store = useStore();
  return (
    <div class="module-error" role="alert">
      <div>
        <TriangleAlert size={14} style={{ verticalAlign: "-2px", color: "var(--red)" }} /> [{name}]{" "}
        {store.t("errors.moduleIsolated")}
      </div>
      <code>{error.message}</code>
      <button class="btn small" onClick={onRetry}>
        <RotateCcw size={12} /> {store.t("errors.retryModule")}
      </button>
    </div>
  );
}

export function Switch({
  on,
  onChange,
  label,
}: {
  on: boolean;
  onChange: (v: boolean) => void;
  label: string;
}) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={on}
      aria-label={label}
      class={`switch ${on ? "on" : ""}`}
      onClick={() => onChange(!on)}
    />
  );
}

// One tab of a TabBar: its value, its label, and the `data-tab` name the walks and styles use
// (the value when not given).
export interface TabItem<T extends string> {
  id: T;
  label: string;
  name?: string;
}

// The sub-tab of a panel as the store keeps it (`initial` until one is chosen), and its setter.
export function useSubTab<T extends string>(panel: SubTabPanel, initial: T): [T, (tab: T) => void] {
  const store = useStore();
  const tab = (store.subTabs.value[panel] as T | undefined) ?? initial;
  return [tab, (next: T) => store.setSubTab(panel, next)];
}

// A row of tabs, one of them chosen: the panels' sub-tabs and the guide's pages.
export function TabBar<T extends string>({
  tabs,
  value,
  onChange,
}: {
  tabs: readonly TabItem<T>[];
  value: T;
  onChange: (id: T) => void;
}) {
  return (
    <div class="tabs" role="tablist">
      {tabs.map((tab) => (
        <button
          type="button"
          class={`tab ${value === tab.id ? "on" : ""}`}
          role="tab"
          aria-selected={value === tab.id}
          data-tab={tab.name ?? tab.id}
          onClick={() => onChange(tab.id)}
        >
          {tab.label}
        </button>
      ))}
    </div>
  );
}

function formatValue(v: number, step: number): string {
  const digits = step < 0.1 ? 2 : step < 1 ? 1 : 0;
  const text = v.toFixed(digits);
  return v > 0 ? `+${text}` : text;
}

// The range and step of a slider declared in a record's member table, for a slider that shows
// the member `scale` times (a fraction shown in percent: 100).
export function declaredRange(
  declared: SliderSpec,
  scale = 1,
): { min: number; max: number; step: number } {
  const shown = (v: number) => Math.round(v * scale * 1e6) / 1e6;
  return { min: shown(declared.min), max: shown(declared.max), step: shown(declared.step) };
}

// The `change` event of an input, the moment the user lets go of a slider or leaves a field.
// Listened to on the element itself: the component layer that the page loads for its portals
// turns an input's `onChange` into an `input` listener, which would commit every step of a drag
// (and before its live value). Returns the ref to put on the input.
export function useChangeEvent<T extends HTMLElement>(onChange: (el: T) => void) {
  const ref = useRef<T>(null);
  const handler = useRef(onChange);
  handler.current = onChange;
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    const changed = () => handler.current(el);
    el.addEventListener("change", changed);
    return () => el.removeEventListener("change", changed);
  }, []);
  return ref;
}

// A range input with a live value per step (`onInput`) and a commit when the user lets go
// (`onCommit`); the other attributes go to the input as they are.
export function RangeInput(
  props: Omit<InputHTMLAttributes, "onInput" | "onChange" | "ref" | "role" | "type"> & {
    onInput: (v: number) => void;
    onCommit: (v: number) => void;
  },
) {
  const { onInput, onCommit, ...rest } = props;
  const ref = useChangeEvent<HTMLInputElement>((el) => onCommit(Number(el.value)));
  return (
    <input
      {...rest}
      ref={ref}
      type="range"
      onInput={(e) => onInput(Number((e.currentTarget as HTMLInputElement).value))}
    />
  );
}

// One develop slider: live values while dragging, a committed edit when released. A double
// click on the label puts it back to its default.
export function Slider(props: {
  id: string;
  label: string;
  value: number;
  min: number;
  max: number;
  step?: number;
  defaultValue?: number;
  tone?: "warm" | "tint";
  onInput: (v: number) => void;
  onCommit: (v: number) => void;
}) {
  const step = props.step ?? 1;
  const def = props.defaultValue ?? 0;
  return (
    <div class={`slider-row ${props.tone ?? ""} ${props.value !== def ? "changed" : ""}`}>
      <label for={`sl-${props.id}`} onDblClick={() => props.onCommit(def)}>
        {props.label}
      </label>
      <span class="val">{formatValue(props.value, step)}</span>
      <RangeInput
        id={`sl-${props.id}`}
        data-key={props.id}
        min={props.min}
        max={props.max}
        step={step}
        value={props.value}
        onInput={props.onInput}
        onCommit={props.onCommit}
      />
    </div>
  );
}

// The live RGB histogram of the current frame, drawn as layered curves.
export function Histogram({ data }: { data: HistogramData | null | undefined }) {
  if (!data || !data.bins || !data.luma?.length)
    return <svg class="histogram" viewBox="0 0 256 100" preserveAspectRatio="none" />;
  const path = (values: number[]) => {
    const n = values.length;
    let d = `M0,100`;
    values.forEach((v, i) => {
      const x = (i / Math.max(1, n - 1)) * 256;
      d += ` L${x.toFixed(1)},${(100 - Math.min(1, Math.max(0, v)) * 96).toFixed(1)}`;
    });
    return `${d} L256,100 Z`;
  };
  return (
    <svg class="histogram" viewBox="0 0 256 100" preserveAspectRatio="none" data-testid="histogram">
      <path d={path(data.luma)} fill="rgba(203,199,191,.14)" />
      <path
        d={path(data.r)}
        fill="rgba(226,86,74,.16)"
        stroke="rgba(236,104,92,.9)"
        stroke-width="1"
        vector-effect="non-scaling-stroke"
      />
      <path
        d={path(data.g)}
        fill="rgba(74,196,120,.14)"
        stroke="rgba(92,206,134,.9)"
        stroke-width="1"
        vector-effect="non-scaling-stroke"
      />
      <path
        d={path(data.b)}
        fill="rgba(84,134,236,.16)"
        stroke="rgba(104,150,244,.9)"
        stroke-width="1"
        vector-effect="non-scaling-stroke"
      />
      <line x1="64" y1="0" x2="64" y2="100" stroke="rgba(255,255,255,.05)" />
      <line x1="128" y1="0" x2="128" y2="100" stroke="rgba(255,255,255,.05)" />
      <line x1="192" y1="0" x2="192" y2="100" stroke="rgba(255,255,255,.05)" />
    </svg>
  );
}

const COLLAPSE_ICON = { left: PanelLeftClose, right: PanelRightClose, bottom: PanelBottomClose };

// The frame of a docked panel: title, detach button and, where it can, a collapse button.
export function PanelFrame(props: {
  panelId: string;
  collapse?: "left" | "right" | "bottom";
  onCollapse?: () => void;
  children: ComponentChildren;
  extra?: ComponentChildren;
  flexBody?: boolean;
}) {
  const store = useStore();
  const info = panelInfo(props.panelId);
  const title = info ? store.t(info.titleKey) : props.panelId;
  if (store.isDetached(props.panelId))
    return <DetachedPlaceholder panelId={props.panelId} row={props.collapse === "bottom"} />;
  const Collapse = props.collapse ? COLLAPSE_ICON[props.collapse] : null;
  return (
    <section class="panel" data-panel={props.panelId} style={{ flex: 1 }}>
      <header class="panel-head">
        <span class="panel-title">{title}</span>
        <div class="actions">
          {props.extra}
          <button
            class="icon-btn sm"
            title={store.t("workspaces.detachTooltip")}
            aria-label={store.t("workspaces.detachTooltip")}
            data-action="detach"
            onClick={() => void store.detachPanel(props.panelId)}
          >
            <ExternalLink size={14} />
          </button>
          {Collapse && (
            <button
              class="icon-btn sm"
              title={store.t("workspaces.collapseTooltip")}
              aria-label={store.t("workspaces.collapseTooltip")}
              onClick={props.onCollapse}
            >
              <Collapse size={14} />
            </button>
          )}
        </div>
      </header>
      <div class={`panel-body ${props.flexBody ? "flex" : ""}`}>{props.children}</div>
    </section>
  );
}

export function DetachedPlaceholder({ panelId, row }: { panelId: string; row?: boolean }) {
  const store = useStore();
  const info = panelInfo(panelId);
  return (
    <div class={`detached-place ${row ? "row" : ""}`} data-placeholder={panelId}>
      <div class="inner">
        <span class="title">{info ? store.t(info.titleKey) : panelId}</span>
        <span class="note">{store.t("workspaces.detachedNotice")}</span>
        <button
          class="btn small"
          data-action="bring-back"
          onClick={() => void store.redockPanel(panelId)}
        >
          {store.t("workspaces.bringBack")}
        </button>
      </div>
    </div>
  );
}

// A splitter that moves a boundary by the pointer's travel.
export function Splitter({ axis, onDrag }: { axis: "v" | "h"; onDrag: (delta: number) => void }) {
  const [dragging, setDragging] = useState(false);
  const last = useRef(0);
  const onDown = (e: PointerEvent) => {
    if (e.button !== 0) return;
    (e.currentTarget as HTMLElement).setPointerCapture(e.pointerId);
    last.current = axis === "v" ? e.clientX : e.clientY;
    setDragging(true);
  };
  const onMove = (e: PointerEvent) => {
    if (!dragging) return;
    const pos = axis === "v" ? e.clientX : e.clientY;
    const delta = pos - last.current;
    last.current = pos;
    if (delta !== 0) onDrag(delta);
  };
  return (
    <div
      class={`splitter-${axis} ${dragging ? "dragging" : ""}`}
      onPointerDown={onDown}
      onPointerMove={onMove}
      onPointerUp={() => setDragging(false)}
      onPointerCancel={() => setDragging(false)}
    />
  );
}
