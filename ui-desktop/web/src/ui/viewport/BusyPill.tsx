// The working pill over the viewport: shown 150 ms after work starts, with what is under way and
// the seconds elapsed.
import { useEffect, useState } from "preact/hooks";
import type { BusyEntry } from "../../bridge";
import { pillPercent } from "../../store/chatFlow";
import { useStore } from "../context";

function workingTextKey(busy: readonly BusyEntry[], loading: boolean): string {
  const cmd = busy.length ? busy[busy.length - 1].cmd : "";
  if (loading || cmd === "open_image_file" || cmd === "load_demo_image")
    return "viewport.workingOpening";
  if (cmd.startsWith("brush_") || cmd.startsWith("matte_refine_")) return "viewport.workingBrush";
  if (cmd.startsWith("backdrops_") || cmd === "apply_autonomous_custom_backdrop")
    return "viewport.workingBackdrop";
  if (cmd === "analyze_current_photo_ai" || cmd === "apply_prompt_edit" || cmd.startsWith("gen_"))
    return "viewport.workingAi";
  if (cmd.includes("export")) return "viewport.workingExport";
  return "viewport.workingGeneric";
}

// The working pill: shown 150 ms after work starts, with the seconds elapsed.
export function BusyPill() {
  const store = useStore();
  const [busy, setBusy] = useState<readonly BusyEntry[]>([]);
  const [since, setSince] = useState<number | null>(null);
  const [now, setNow] = useState(0);
  useEffect(() => store.followBusy(setBusy), []);
  const chatProgress = store.chat.sending.value ? store.chat.progress.value : null;
  const working = busy.length > 0 || store.isLoadingPhoto.value || store.chat.sending.value;
  useEffect(() => {
    if (!working) {
      setSince(null);
      return;
    }
    const start = performance.now();
    setSince(start);
    setNow(start);
    const timer = setInterval(() => setNow(performance.now()), 100);
    return () => clearInterval(timer);
  }, [working]);
  if (!working || since === null || now - since < 150) return null;
  return (
    <div class="busy-pill glass" data-testid="busy-pill">
      <span class="dot" />
      {chatProgress
        ? chatProgress.stepLabel
        : store.t(workingTextKey(busy, store.isLoadingPhoto.value))}
      {chatProgress && <span class="secs">{pillPercent(chatProgress.percent)}%</span>}
      <span class="secs">{((now - since) / 1000).toFixed(1)}s</span>
    </div>
  );
}
