// The lens panel's questions to the studio's lens database (its statistics, lens and camera
// searches, the match for the open photo's capture data), the camera profile and lookup table
// files chosen for the develop, and the colour-match reference photo. A search or match that
// fails tells it in the error toast and answers null.
import { errorText } from "../bridge";
import type {
  OpticsAutoMatch,
  OpticsCameraSummary,
  OpticsDbStats,
  OpticsLensSummary,
  OpticsProfileSettings,
} from "../generated/settings";
import type { StudioStore } from "./store";

export type ProfileFileKind = "dcp" | "cube";

// What the studio found in a profile file: its name, or why it cannot be used.
export type ProfileFileState = { name: string } | { error: string };

// The most lenses or cameras one search lists.
const SEARCH_LIMIT = 40;

export class LensTools {
  // The database's statistics; null outside the studio or when it cannot answer.
  async lensDatabaseStats(this: StudioStore): Promise<OpticsDbStats | null> {
    if (!this.bridge.inShell) return null;
    try {
      return await this.bridge.invoke("optics_get_db_stats");
    } catch {
      return null;
    }
  }

  async searchLenses(
    this: StudioStore,
    query: string,
    maker: string,
  ): Promise<OpticsLensSummary[] | null> {
    try {
      return await this.bridge.invoke("optics_search_lenses", {
        query,
        maker: maker || null,
        limit: SEARCH_LIMIT,
      });
    } catch (err) {
      this.showError(errorText(err));
      return null;
    }
  }

  async searchCameras(
    this: StudioStore,
    query: string,
    maker: string,
  ): Promise<OpticsCameraSummary[] | null> {
    try {
      return await this.bridge.invoke("optics_search_cameras", {
        query,
        maker: maker || null,
        limit: SEARCH_LIMIT,
      });
    } catch (err) {
      this.showError(errorText(err));
      return null;
    }
  }

  async autoMatchLens(this: StudioStore): Promise<OpticsAutoMatch | null> {
    try {
      return await this.bridge.invoke("optics_auto_match_current");
    } catch (err) {
      this.showError(errorText(err));
      return null;
    }
  }

  // A change of the optics profile settings, recorded under `label`.
  changeOpticsProfile(
    this: StudioStore,
    patch: Partial<OpticsProfileSettings>,
    label: string,
  ): Promise<void> {
    return this.updateAdjustments(
      { opticsProfile: { ...this.adjustments.value.opticsProfile, ...patch } },
      label,
    );
  }

  async readProfileFile(
    this: StudioStore,
    kind: ProfileFileKind,
    path: string,
  ): Promise<ProfileFileState> {
    try {
      if (kind === "dcp") {
        return { name: (await this.bridge.invoke("optics_load_dcp_profile", { path })).name };
      }
      return { name: (await this.bridge.invoke("optics_load_cube_lut", { path })).title };
    } catch (err) {
      return { error: errorText(err) };
    }
  }

  // The colour statistics of a reference photo chosen in a file dialog become the colour match.
  async chooseColorMatchReference(this: StudioStore, extensions: string[]): Promise<void> {
    const path = await this.paths.open({
      filters: [{ name: "Reference Photo (RAW, JPG, PNG, TIFF)", extensions }],
    });
    if (typeof path !== "string") return;
    try {
      const state = await this.bridge.invoke("extract_color_match_reference", { path });
      const name = state.referenceName ?? path.split(/[\\/]/).pop() ?? "";
      await this.updateAdjustments(
        { colorMatch: { ...this.adjustments.value.colorMatch, ...state } },
        `Color Match: ${name}`,
      );
    } catch (err) {
      this.showError(errorText(err));
    }
  }
}
