import { useEffect, useRef, useState } from "preact/hooks";
import { FolderOpen } from "lucide-preact";
import { useStore } from "./context";
import { Modal } from "./dialogs";
import type { PathRequest } from "../store/pathPicker";

// The typed-path field that stands in for the native chooser where the studio has none (it
// serves a browser). Recent folders fill the field with one click.
export function PathDialog() {
  const store = useStore();
  const req = store.paths.request.value;
  if (!req) return null;
  // A new request gets a form of its own, which starts with the request's text: nothing typed
  // into a field that is already shown is ever replaced afterwards.
  return <PathForm key={store.paths.requestCount} req={req} />;
}

function PathForm({ req }: { req: PathRequest }) {
  const store = useStore();
  const t = store.t;
  const [text, setText] = useState(req.defaultPath ?? "");
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => {
    setTimeout(() => input.current?.focus(), 0);
  }, []);
  const title =
    req.title ??
    (req.directory
      ? t("topbar.openFolder")
      : req.mode === "save"
        ? t("export.title")
        : t("topbar.openPhoto"));
  const extensions = (req.filters ?? []).flatMap((f) => f.extensions);
  const cancel = () => store.paths.answer(null);
  const pick = (folder: string) =>
    setText(req.directory ? folder : `${folder.replace(/\/+$/, "")}/`);
  return (
    <Modal title={title} onClose={cancel} width={560}>
      <form
        class="modal-body"
        data-testid="path-field"
        onSubmit={(e) => {
          e.preventDefault();
          store.paths.answer(text);
        }}
      >
        <input
          ref={input}
          class="text-input"
          name="path"
          spellcheck={false}
          autocomplete="off"
          placeholder={
            req.directory ? "/home/…/Session" : `/home/…/photo.${extensions[0] ?? "jpg"}`
          }
          value={text}
          onInput={(e) => setText((e.currentTarget as HTMLInputElement).value)}
        />
        {extensions.length > 0 && (
          <div class="muted" style={{ fontSize: "11px" }}>
            {extensions
              .slice(0, 12)
              .map((x) => `.${x}`)
              .join(" ")}
          </div>
        )}
        {req.recentFolders.length > 0 && (
          <div>
            <div class="field-label">{t("browser.recentFolders")}</div>
            <div class="recent-folders">
              {req.recentFolders.map((f) => (
                <button type="button" class="menu-item" title={f.path} onClick={() => pick(f.path)}>
                  <FolderOpen size={13} /> {f.name || f.path}
                  <span
                    class="muted"
                    style={{
                      marginLeft: "auto",
                      fontSize: "11px",
                      overflow: "hidden",
                      textOverflow: "ellipsis",
                    }}
                  >
                    {f.path}
                  </span>
                </button>
              ))}
            </div>
          </div>
        )}
        <div style={{ display: "flex", gap: "8px", justifyContent: "flex-end" }}>
          <button type="button" class="btn" onClick={cancel}>
            {t("crop.cancel")}
          </button>
          <button type="submit" class="btn primary" disabled={!text.trim()}>
            {req.mode === "save" ? t("export.exportBtn") : t("topbar.openPhotoShort")}
          </button>
        </div>
      </form>
    </Modal>
  );
}
