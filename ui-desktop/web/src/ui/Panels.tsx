import { useState } from "preact/hooks";
import { FolderOpen, RefreshCw, Star } from "lucide-preact";
import { useStore } from "./context";
import type { SessionItem } from "../store/types";

function Stars({ n }: { n: number }) {
  return <span class="stars">{"★".repeat(Math.max(0, Math.min(5, n)))}</span>;
}

async function chooseFolder(store: ReturnType<typeof useStore>) {
  const path = await store.paths.open({ directory: true });
  if (typeof path === "string") await store.openSessionFolder(path, { switchView: false });
}

export function Filmstrip() {
  const store = useStore();
  const t = store.t;
  const folder = store.sessionFolder.value;
  const current = store.frame.value?.meta?.sourcePath;
  if (!folder || folder.items.length === 0) {
    return (
      <div class="film-empty">
        <span>{t("filmstrip.stage1Hint")}</span>
        <button class="btn small" onClick={() => void chooseFolder(store)}>
          <FolderOpen size={13} /> {t("browser.openFolder")}
        </button>
      </div>
    );
  }
  return (
    <div class="filmstrip-body">
      {folder.items.map((item: SessionItem) => (
        <button
          class={`film-item ${item.path === current ? "on" : ""}`}
          title={item.filename}
          style={item.thumbnailDataUrl ? { backgroundImage: `url("${item.thumbnailDataUrl}")` } : undefined}
          onClick={() => store.bridge.inShell && void store.openImagePath(item.path)}
        >
          {item.hasEdits && <span class="edited" title={t("browser.editedBadge")} />}
          <span class="meta">
            <span>{item.format}</span>
            <Stars n={item.culling?.rating ?? 0} />
          </span>
        </button>
      ))}
    </div>
  );
}

export function BrowseView() {
  const store = useStore();
  const t = store.t;
  const folder = store.sessionFolder.value;
  const [query, setQuery] = useState("");
  const [minStars, setMinStars] = useState(0);
  const [rawOnly, setRawOnly] = useState(false);
  const [flagFilter, setFlagFilter] = useState<"all" | "pick" | "none" | "reject">("all");
  const [selected, setSelected] = useState<string | null>(null);
  const items = (folder?.items ?? []).filter((i) => {
    if (rawOnly && !i.isRaw) return false;
    if ((i.culling?.rating ?? 0) < minStars) return false;
    if (flagFilter !== "all" && (i.culling?.flag ?? "none") !== flagFilter) return false;
    const q = query.trim().toLowerCase();
    const exif = i.exif as { cameraModel?: string | null; lensModel?: string | null } | undefined;
    return !q || `${i.filename} ${i.format ?? ""} ${exif?.cameraModel ?? ""} ${exif?.lensModel ?? ""}`.toLowerCase().includes(q);
  });
  // Culling by keyboard on the selected photo: 0–5 stars, P pick, X reject, U unflag.
  const onGridKey = (e: KeyboardEvent) => {
    if (!selected || e.ctrlKey || e.metaKey || e.altKey) return;
    const key = e.key.toLowerCase();
    if (key >= "0" && key <= "5" && key.length === 1) void store.setPhotoCulling(selected, { rating: Number(key) });
    else if (key === "p") void store.setPhotoCulling(selected, { flag: "pick" });
    else if (key === "x") void store.setPhotoCulling(selected, { flag: "reject" });
    else if (key === "u") void store.setPhotoCulling(selected, { flag: "none" });
    else return;
    e.preventDefault();
  };
  return (
    <div class="fullview">
      <div class="browse-toolbar">
        <button class="btn" onClick={() => void chooseFolder(store)}>
          <FolderOpen size={14} /> {t("browser.openFolder")}
        </button>
        <button class="btn" disabled={!folder} onClick={() => void store.refreshSessionFolder(false)}>
          <RefreshCw size={14} /> {t("browser.refreshFolder")}
        </button>
        <input class="text-input" type="search" placeholder={t("browser.searchPlaceholder")} value={query} onInput={(e) => setQuery((e.currentTarget as HTMLInputElement).value)} />
        <select class="select" value={minStars} onChange={(e) => setMinStars(Number((e.currentTarget as HTMLSelectElement).value))} title={t("browser.minStars")}>
          {[0, 1, 2, 3, 4, 5].map((n) => (
            <option value={n}>{n === 0 ? t("browser.filterAll") : "★".repeat(n)}</option>
          ))}
        </select>
        <select class="select" value={flagFilter} data-testid="flag-filter" onChange={(e) => setFlagFilter((e.currentTarget as HTMLSelectElement).value as typeof flagFilter)}>
          <option value="all">{t("browser.filterAll")}</option>
          <option value="pick">{t("browser.filterPicks")}</option>
          <option value="none">{t("browser.filterUnflagged")}</option>
          <option value="reject">{t("browser.filterRejected")}</option>
        </select>
        <label class="toggle-row" style={{ gap: "6px" }}>
          <input type="checkbox" checked={rawOnly} onChange={(e) => setRawOnly((e.currentTarget as HTMLInputElement).checked)} /> {t("browser.rawOnly")}
        </label>
        <span class="muted" style={{ marginLeft: "auto" }}>
          {folder ? `${items.length} ${t("browser.photosCount")}` : t("browser.noFolderSelected")}
        </span>
      </div>
      {!folder && (
        <div class="empty-state" style={{ margin: "60px auto" }}>
          <div class="glyph">
            <FolderOpen size={28} />
          </div>
          <h2>{t("browser.emptyTitle")}</h2>
          <p>{t("browser.emptySubtitle")}</p>
        </div>
      )}
      {folder && items.length === 0 && <div class="hint">{t("browser.noFilterMatches")}</div>}
      {folder && items.length > 0 && <div class="hint">{t("browser.cullHint")}</div>}
      <div class="grid-browse" tabIndex={0} onKeyDown={onGridKey} data-testid="browse-grid">
        {items.map((i) => (
          <button
            class={`browse-card ${i.path === selected ? "on" : ""} ${i.culling?.flag === "reject" ? "rejected" : ""}`}
            data-path={i.path}
            onClick={() => setSelected(i.path)}
            onDblClick={() => !i.error && store.bridge.inShell && void store.openImagePath(i.path)}
          >
            <div class="img" style={i.thumbnailDataUrl ? { backgroundImage: `url("${i.thumbnailDataUrl}")` } : undefined}>
              {i.error && (
                <span class="card-error" title={i.error}>
                  {t("browser.failedBadge")}
                </span>
              )}
            </div>
            <div class="cap">
              <span style={{ overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>{i.filename}</span>
              <span class="card-marks">
                {(i.culling?.rating ?? 0) > 0 && <span class="stars">{"★".repeat(i.culling?.rating ?? 0)}</span>}
                {i.culling?.flag === "pick" && <span class="flag pick">P</span>}
                {i.culling?.flag === "reject" && <span class="flag reject">X</span>}
                {i.hasEdits && <Star size={11} style={{ color: "var(--gold)" }} />} {i.format}
              </span>
            </div>
          </button>
        ))}
      </div>
    </div>
  );
}

export function BatchView() {
  const store = useStore();
  const t = store.t;
  return (
    <div class="fullview">
      <div class="kicker">{t("nav.batch")}</div>
      <h1>{t("batch.title")}</h1>
      <p class="sub">{store.sessionFolder.value ? t("batch.syncDesc") : t("batch.noSessionHint")}</p>
    </div>
  );
}
