// The camera profile (.dcp) and lookup table (.cube) files of the lens panel. The studio reads a
// chosen file before it is applied, so a file the develop could not use (a 1-D table, a missing
// or damaged file) is refused with the reader's message instead of being shown as loaded; the
// loaded profile's name and the table's title are shown under the buttons.
import { useEffect, useState } from "preact/hooks";
import type { ProfileFileKind, ProfileFileState } from "../../store/lensTools";
import type { StudioStore } from "../../store/store";

const refusedKey = (kind: ProfileFileKind) =>
  kind === "dcp" ? "opticsDb.dcpRefused" : "opticsDb.lutRefused";

// Reads a chosen file; true when it can be applied, else the refusal is shown and false returned.
export async function acceptProfileFile(
  store: StudioStore,
  kind: ProfileFileKind,
  path: string,
): Promise<boolean> {
  const state = await store.readProfileFile(kind, path);
  if ("error" in state) store.showError(`${store.t(refusedKey(kind))}: ${state.error}`);
  return !("error" in state);
}

// The state of the file the settings name (null when they name none, or until it is read): a
// photo opened again, or a file changed or removed since it was chosen, is read again.
export function useProfileFile(
  store: StudioStore,
  kind: ProfileFileKind,
  path: string | null,
): ProfileFileState | null {
  const [state, setState] = useState<{ path: string; state: ProfileFileState } | null>(null);
  useEffect(() => {
    if (!path || !store.inShell) return;
    let current = true;
    void store.readProfileFile(kind, path).then((s) => current && setState({ path, state: s }));
    return () => {
      current = false;
    };
  }, [kind, path]);
  return path && state?.path === path ? state.state : null;
}

// One line under the buttons: the loaded file's name, or why it is left out.
export function ProfileFileLine(props: {
  store: StudioStore;
  kind: ProfileFileKind;
  state: ProfileFileState | null;
}) {
  const { store, kind, state } = props;
  if (!state) return null;
  const loaded = kind === "dcp" ? "opticsDb.dcpLoaded" : "opticsDb.lutLoaded";
  return "error" in state ? (
    <div class="small-hint profile-file-error" data-testid={`${kind}-file-error`}>
      {store.t(refusedKey(kind))}: {state.error}
    </div>
  ) : (
    <div class="muted small-hint" data-testid={`${kind}-file-name`}>
      {store.t(loaded)}: {state.name}
    </div>
  );
}
