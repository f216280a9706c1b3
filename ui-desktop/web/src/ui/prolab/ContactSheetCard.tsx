// The contact sheet: photos chosen from the open session (or picked from files) laid out on one
// landscape A4 PDF with a title, in the columns and rows asked for.
import { useSignal } from "@preact/signals";
import { errorText } from "../../bridge";
import { PHOTO_EXTENSIONS } from "../photoFiles";
import { useStore } from "../context";
import { kilobytes } from "./pressProfiles";

export const MAX_SHEET_COLS = 5;
export const MAX_SHEET_ROWS = 6;

// The grid the sheet proposes for a number of photos: two columns and one row for up to two,
// else three columns and as many rows as nine photos at most need.
export function proposedGrid(count: number): { cols: number; rows: number } {
  if (count <= 2) return { cols: 2, rows: 1 };
  return { cols: 3, rows: Math.ceil(Math.min(count, 9) / 3) };
}

function clampInt(v: number, lo: number, hi: number): number {
  return Math.min(hi, Math.max(lo, Math.round(Number.isFinite(v) ? v : lo)));
}

function fileName(path: string): string {
  return path.split(/[\\/]/).pop() ?? path;
}

export function ContactSheetCard() {
  const store = useStore();
  const t = store.t;
  const session = store.sessionFolder.value;
  const chosen = useSignal<string[]>([]);
  const title = useSignal("Zavren Studio Press Proof");
  const grid = useSignal<{ cols: number; rows: number } | null>(null);
  const running = useSignal(false);
  const written = useSignal<string | null>(null);

  const shownGrid = grid.value ?? proposedGrid(chosen.value.length);
  const capacity = shownGrid.cols * shownGrid.rows;
  const photos = (session?.items ?? []).filter((item) => !item.error);

  const toggle = (path: string) => {
    chosen.value = chosen.value.includes(path)
      ? chosen.value.filter((p) => p !== path)
      : [...chosen.value, path];
  };
  const addFromFiles = async () => {
    const picked = await store.paths.open({
      multiple: true,
      title: "Select Photos for Album Spread / Contact Sheet PDF",
      filters: [{ name: "Photos", extensions: PHOTO_EXTENSIONS }],
    });
    if (!picked) return;
    const list = Array.isArray(picked) ? picked : [picked];
    chosen.value = [...chosen.value, ...list.filter((p) => !chosen.value.includes(p))];
  };
  const write = async () => {
    if (chosen.value.length === 0) return;
    const path = await store.paths.save({
      defaultPath: "zavren_album_contact_sheet.pdf",
      filters: [{ name: "PDF Document", extensions: ["pdf"] }],
    });
    if (!path) return;
    running.value = true;
    try {
      const bytes = await store.exportContactSheet({
        photoPaths: chosen.value,
        title: title.value,
        cols: shownGrid.cols,
        rows: shownGrid.rows,
        outputPath: path,
      });
      const note = t("stage15.sheetExported").replace("{}", String(kilobytes(bytes)));
      written.value = `${note} · ${path}`;
      store.showInfo(note);
    } catch (err) {
      store.showError(errorText(err));
    } finally {
      running.value = false;
    }
  };

  const setGrid = (key: "cols" | "rows", value: number) => {
    const max = key === "cols" ? MAX_SHEET_COLS : MAX_SHEET_ROWS;
    grid.value = { ...shownGrid, [key]: clampInt(value, 1, max) };
  };

  return (
    <div class="prolab-card sheet-card" data-testid="contact-sheet-card">
      <div class="prolab-card-head">
        <strong>{t("stage15.sheetTitle")}</strong>
        <span class="spacer" />
        <span class="muted small" data-testid="sheet-count">
          {t("stage15.sheetChosen").replace("{}", String(chosen.value.length))}
        </span>
      </div>
      {photos.length > 0 ? (
        <>
          <div class="row gap">
            <button
              type="button"
              class="btn small"
              data-action="sheet-choose-all"
              onClick={() => (chosen.value = photos.map((p) => p.path))}
            >
              {t("stage15.sheetChooseAll")}
            </button>
            <button
              type="button"
              class="btn small"
              data-action="sheet-choose-none"
              onClick={() => (chosen.value = [])}
            >
              {t("stage15.sheetChooseNone")}
            </button>
          </div>
          <div class="sheet-photos" data-testid="sheet-photos">
            {photos.map((item) => (
              <label class={`sheet-photo ${chosen.value.includes(item.path) ? "on" : ""}`}>
                <input
                  type="checkbox"
                  checked={chosen.value.includes(item.path)}
                  onChange={() => toggle(item.path)}
                />
                {item.thumbnailDataUrl ? (
                  <img src={item.thumbnailDataUrl} alt={item.filename} />
                ) : (
                  <span class="sheet-photo-name">{item.filename}</span>
                )}
              </label>
            ))}
          </div>
        </>
      ) : (
        <div class="hint">{t("stage15.sheetNoSession")}</div>
      )}
      <button
        type="button"
        class="btn small"
        data-action="sheet-add-files"
        onClick={() => void addFromFiles()}
      >
        {t("stage15.sheetAddFiles")}
      </button>
      {chosen.value.length > 0 && photos.length === 0 && (
        <ul class="sheet-list">
          {chosen.value.map((p) => (
            <li>{fileName(p)}</li>
          ))}
        </ul>
      )}
      <label class="field">
        <span>{t("stage15.sheetTitleLabel")}</span>
        <input
          type="text"
          data-testid="sheet-title"
          value={title.value}
          onInput={(e) => (title.value = (e.currentTarget as HTMLInputElement).value)}
        />
      </label>
      <div class="row gap">
        <label class="field inline">
          <span>{t("stage15.sheetCols")}</span>
          <input
            type="number"
            data-testid="sheet-cols"
            min={1}
            max={MAX_SHEET_COLS}
            value={shownGrid.cols}
            onInput={(e) => setGrid("cols", Number((e.currentTarget as HTMLInputElement).value))}
          />
        </label>
        <label class="field inline">
          <span>{t("stage15.sheetRows")}</span>
          <input
            type="number"
            data-testid="sheet-rows"
            min={1}
            max={MAX_SHEET_ROWS}
            value={shownGrid.rows}
            onInput={(e) => setGrid("rows", Number((e.currentTarget as HTMLInputElement).value))}
          />
        </label>
      </div>
      {chosen.value.length > capacity && (
        <div class="hint warn" data-testid="sheet-overflow">
          {t("stage15.sheetOverflow").replace("{}", String(capacity))}
        </div>
      )}
      <button
        type="button"
        class="btn primary"
        data-action="export-sheet"
        disabled={chosen.value.length === 0 || running.value}
        onClick={() => void write()}
      >
        {t("stage15.exportPdfSheetBtn")}
      </button>
      {written.value && (
        <div class="muted small" data-testid="sheet-exported">
          {written.value}
        </div>
      )}
    </div>
  );
}
