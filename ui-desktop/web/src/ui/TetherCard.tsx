// The tethered capture card of the Pro Lab's workflow tools: the attached cameras, the watch
// folder, an automatic recipe, start and stop, and the shots that arrived.
import { Camera, FolderOpen, Play, Square } from "lucide-preact";
import { useStore } from "./context";
import { recipeDisplayName } from "../store/recipes";

export function TetherCard() {
  const store = useStore();
  const t = store.t;
  const tether = store.tether;
  const active = tether.status.value !== null;
  const cameras = tether.cameras.value;
  const folder = tether.watchFolder.value ?? store.sessionFolder.value?.folderPath ?? null;
  const error = tether.error.value;
  return (
    <div class="tether-card" data-testid="tether" data-active={active ? "true" : "false"}>
      <div class="tether-head">
        <Camera size={14} /> <strong>{t("stage16.tetherTitle")}</strong>
      </div>
      <button
        class="btn small"
        data-action="tether-discover"
        disabled={tether.searching.value || !store.inShell}
        onClick={() => void tether.discover()}
      >
        {t("stage16.scanCamerasBtn")}
      </button>
      {cameras && cameras.length === 0 && <div class="hint">{t("stage16.noCameraFallback")}</div>}
      {cameras && cameras.length > 0 && (
        <ul class="tether-cameras" data-testid="tether-cameras">
          {cameras.map((c) => (
            <li>
              {c.name} <span class="muted">· {c.manufacturer}</span>
            </li>
          ))}
        </ul>
      )}
      <div class="tether-row">
        <button
          class="btn small"
          data-action="tether-folder"
          disabled={active}
          onClick={() => void tether.chooseFolder()}
        >
          <FolderOpen size={13} /> {t("stage16.pickHotFolderBtn")}
        </button>
      </div>
      <div class="muted tether-path" data-testid="tether-folder" title={folder ?? ""}>
        {t("stage16.watchFolderLabel")}: {folder ?? t("stage16.selectFolderFirst")}
      </div>
      <select
        class="select"
        value={tether.autoRecipeId.value ?? ""}
        disabled={active}
        onChange={(e) =>
          (tether.autoRecipeId.value = (e.currentTarget as HTMLSelectElement).value || null)
        }
      >
        <option value="">{t("stage16.autoRecipeNone")}</option>
        {store.recipes.value.map((r) => (
          <option value={r.id}>{recipeDisplayName(r, store.language.value)}</option>
        ))}
      </select>
      {active ? (
        <button class="btn small" data-action="tether-stop" onClick={() => void tether.stop()}>
          <Square size={12} /> {t("stage16.stopTetherBtn")}
        </button>
      ) : (
        <button
          class="btn primary small"
          data-action="tether-start"
          disabled={!folder || !store.inShell}
          onClick={() => void tether.start()}
        >
          <Play size={12} /> {t("stage16.startTetherBtn")}
        </button>
      )}
      <div class="tether-status" data-testid="tether-status">
        {active
          ? t("stage16.tetherListening")
          : tether.shots.value > 0
            ? t("stage16.tetherStopped")
            : ""}
        {tether.shots.value > 0 && (
          <span>
            {" "}
            · {t("stage16.shotsLabel")}:{" "}
            <span data-testid="tether-shots">{tether.shots.value}</span>
          </span>
        )}
      </div>
      {tether.lastShot.value && (
        <div class="muted tether-path" data-testid="tether-last">
          {t("stage16.lastShotLabel")}: {tether.lastShot.value.split(/[\\/]/).pop()}
        </div>
      )}
      {error && (
        <div class="batch-error">
          {error === "selectFolderFirst" ? t("stage16.selectFolderFirst") : error}
        </div>
      )}
    </div>
  );
}

// The Pro Lab's side panel: its workflow tools.
