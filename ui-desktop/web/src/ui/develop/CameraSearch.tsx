// The camera body search of the lens panel: a maker filter and a text search over the lens
// database's cameras; the chosen body is stored as the optics profile's camera (its crop factor
// scales the lens correction).
import { useState } from "preact/hooks";
import { Camera, Search } from "lucide-preact";
import { useStore } from "../context";
import type { OpticsCameraSummary } from "../../generated/settings";

export type CameraSummary = OpticsCameraSummary;

// "Canon EOS 5D" rather than "Canon Canon EOS 5D": many models already begin with the maker.
export function cameraTitle(c: CameraSummary): string {
  return c.model.toLocaleLowerCase().startsWith(c.maker.toLocaleLowerCase())
    ? c.model
    : `${c.maker} ${c.model}`;
}

// A stored id, "<maker>|<model>", read back as the camera it names (a chosen camera outlives
// the search that found it, and the auto match stores one without a search).
function cameraOfId(id: string): CameraSummary {
  const bar = id.indexOf("|");
  return bar < 0
    ? { id, maker: "", model: id, mount: "", cropFactor: 1 }
    : { id, maker: id.slice(0, bar), model: id.slice(bar + 1), mount: "", cropFactor: 1 };
}

export function CameraSearch(props: {
  makers: readonly string[];
  onChoose: (camera: CameraSummary) => void;
}) {
  const store = useStore();
  const t = store.t;
  const [query, setQuery] = useState("");
  const [maker, setMaker] = useState("");
  const [cameras, setCameras] = useState<CameraSummary[] | null>(null);
  const [chosen, setChosen] = useState<CameraSummary | null>(null);
  const selected = store.adjustments.value.opticsProfile.selectedCameraId ?? "";
  const search = async () => {
    const found = await store.searchCameras(query, maker);
    if (found) setCameras(found);
  };
  const shown = chosen && chosen.id === selected ? chosen : cameras?.find((c) => c.id === selected);
  return (
    <div class="camera-search" data-testid="camera-search">
      <div class="field-label">{t("exif.camera")}</div>
      <div class="lens-search">
        <select
          class="select"
          value={maker}
          aria-label={t("opticsDb.allCameraMakers")}
          onChange={(e) => setMaker((e.currentTarget as HTMLSelectElement).value)}
        >
          <option value="">{t("opticsDb.allCameraMakers")}</option>
          {props.makers.map((m) => (
            <option value={m}>{m}</option>
          ))}
        </select>
        <input
          class="text-input"
          type="search"
          data-testid="camera-query"
          placeholder={t("opticsDb.searchCameraPlaceholder")}
          value={query}
          onInput={(e) => setQuery((e.currentTarget as HTMLInputElement).value)}
          onKeyDown={(e) => e.key === "Enter" && void search()}
        />
        <button
          class="icon-btn sm"
          data-action="camera-search"
          aria-label={t("opticsDb.searchCameraPlaceholder")}
          onClick={() => void search()}
        >
          <Search size={13} />
        </button>
      </div>
      {cameras && cameras.length === 0 && (
        <div class="muted small-hint">{t("opticsDb.noCameraMatches")}</div>
      )}
      {cameras && cameras.length > 0 && (
        <div class="lens-list" data-testid="camera-list">
          {cameras.map((c) => (
            <button
              class={`lens-item ${c.id === selected ? "on" : ""}`}
              data-camera={c.id}
              onClick={() => {
                setChosen(c);
                props.onChoose(c);
              }}
            >
              {cameraTitle(c)}
            </button>
          ))}
        </div>
      )}
      <div class="muted small-hint" data-testid="selected-camera">
        <Camera size={11} />{" "}
        {shown
          ? cameraTitle(shown)
          : selected
            ? cameraTitle(cameraOfId(selected))
            : t("opticsDb.noneCameraSelected")}
      </div>
    </div>
  );
}
