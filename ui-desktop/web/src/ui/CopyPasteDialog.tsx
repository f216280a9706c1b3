import { useEffect, useState } from "preact/hooks";
import { ClipboardPaste, Copy } from "lucide-preact";
import { useStore } from "./context";
import { Modal } from "./dialogs";
import { ModuleBoundary } from "./common";
import { COPY_CATEGORIES, LOOK_CATEGORIES, type CopyCategory } from "../store/copyPaste";

const ALL = COPY_CATEGORIES.map((c) => c.id);

// Selective copy (Ctrl+Shift+C) and paste (Ctrl+Shift+V) of the develop settings by category.
export function CopyPasteDialog() {
  const store = useStore();
  const t = store.t;
  const cp = store.copyPaste;
  const mode = cp.mode.value;
  const copied = cp.copied.value;
  const [chosen, setChosen] = useState<CopyCategory[]>(ALL);
  useEffect(() => {
    if (mode === "paste" && copied) setChosen(copied.categories);
    if (mode === "copy") setChosen(ALL);
  }, [mode]);
  if (!mode) return null;
  const offered =
    mode === "paste" && copied
      ? COPY_CATEGORIES.filter((c) => copied.categories.includes(c.id))
      : COPY_CATEGORIES;
  const toggle = (id: CopyCategory) =>
    setChosen(chosen.includes(id) ? chosen.filter((c) => c !== id) : [...chosen, id]);
  return (
    <ModuleBoundary name="selective-copy-paste">
      <Modal
        title={t(mode === "copy" ? "copyPaste.copyTitle" : "copyPaste.pasteTitle")}
        onClose={() => cp.close()}
        width={480}
      >
        <div class="modal-body" data-testid="copy-paste-dialog">
          <div class="muted">
            {t("copyPaste.fromPhoto")}:{" "}
            <b>{mode === "paste" ? copied?.sourceName : store.frame.value?.meta?.filename}</b>
          </div>
          <div style={{ display: "flex", gap: "8px" }}>
            <button class="btn small" onClick={() => setChosen(offered.map((c) => c.id))}>
              {t("copyPaste.selectAll")}
            </button>
            <button
              class="btn small"
              onClick={() =>
                setChosen(offered.map((c) => c.id).filter((c) => LOOK_CATEGORIES.includes(c)))
              }
            >
              {t("copyPaste.selectLookOnly")}
            </button>
          </div>
          {offered.map((c) => (
            <label class="toggle-row copy-cat" style={{ cursor: "pointer" }}>
              <div>
                <div style={{ color: "var(--text-1)" }}>{t(c.titleKey)}</div>
                <div class="muted" style={{ fontSize: "11.5px" }}>
                  {t(c.descKey)}
                </div>
              </div>
              <input
                type="checkbox"
                data-category={c.id}
                checked={chosen.includes(c.id)}
                onChange={() => toggle(c.id)}
              />
            </label>
          ))}
          <div style={{ display: "flex", justifyContent: "flex-end" }}>
            {mode === "copy" ? (
              <button
                class="btn primary"
                data-action="copy-settings"
                disabled={chosen.length === 0}
                onClick={() => cp.copy(chosen)}
              >
                <Copy size={14} /> {t("copyPaste.copyBtn")}
              </button>
            ) : (
              <button
                class="btn primary"
                data-action="paste-settings"
                disabled={chosen.length === 0}
                onClick={() => void cp.paste(chosen)}
              >
                <ClipboardPaste size={14} /> {t("copyPaste.pasteBtn")}
              </button>
            )}
          </div>
        </div>
      </Modal>
    </ModuleBoundary>
  );
}
