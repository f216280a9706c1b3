// The edit history of the open photo: the timeline of its steps, undo and redo, the timeline
// commands and the way back to the original.
import { batch, signal } from "@preact/signals";
import { errorText, type ArgsOf } from "../bridge";
import { EDIT_NOT_SAVED } from "./answers";
import { defaultAdjustments } from "./adjustments";
import type { StudioStore } from "./store";
import type { TimelineState } from "./types";

// The timeline commands on one step (or back to the original: a jump to 0).
export type TimelineCommand = "timeline_jump_to" | "timeline_toggle_step" | "timeline_delete_step";

export class EditHistory {
  readonly timeline = signal<TimelineState | null>(null);
  // Whether the question before a reset to the original is shown.
  readonly resetConfirmOpen = signal(false);

  async refreshTimeline(this: StudioStore): Promise<void> {
    if (!this.bridge.inShell) return;
    try {
      this.timeline.value = await this.bridge.invoke("timeline_get_state");
    } catch {
      /* quiet */
    }
  }

  async undo(this: StudioStore): Promise<void> {
    await this.stepHistory("timeline_undo", "undo_edit");
  }

  async redo(this: StudioStore): Promise<void> {
    await this.stepHistory("timeline_redo", "redo_edit");
  }

  async stepHistory(
    this: StudioStore,
    timelineCmd: "timeline_undo" | "timeline_redo",
    fallbackCmd: "undo_edit" | "redo_edit",
  ): Promise<void> {
    if (!this.frame.value || !this.bridge.inShell) return;
    // A change let go of just before is the one stepped back.
    if (this.loop.commitOnItsWay) await this.loop.commitsAnswered();
    this.epochValue++;
    this.loop.dropPending();
    // A timeline without steps (the demo photo's "Studio Preview") leaves undo and redo to the
    // photo's history; a photo reopened with its stored edit has that history on its timeline.
    if (this.timeline.value && this.timeline.value.total === 0) {
      try {
        const frame = await this.bridge.invoke(fallbackCmd);
        if (frame) this.storeFrame(frame, true);
        void this.refreshTimeline();
      } catch (err) {
        this.reportFailure(err);
      }
      return;
    }
    try {
      const state = await this.bridge.invoke(timelineCmd);
      this.timeline.value = state;
      if (state?.renderedFrame) this.storeFrame(state.renderedFrame, true);
      void this.refreshLayerStudio();
      // An empty timeline moves nothing: the photo's edit history (the demo photo's "Studio
      // Preview", a photo reopened with stored edits) is then what undo and redo walk.
      if (state && state.total === 0) {
        const frame = await this.bridge.invoke(fallbackCmd);
        if (frame) this.storeFrame(frame, true);
      }
    } catch (timelineErr) {
      // The step was taken but not saved: not a reason to step again through the history.
      if (errorText(timelineErr).startsWith(EDIT_NOT_SAVED)) {
        this.reportFailure(timelineErr);
        return;
      }
      try {
        const frame = await this.bridge.invoke(fallbackCmd);
        if (frame) this.storeFrame(frame, true);
      } catch (err) {
        this.reportFailure(err);
      }
    }
  }

  // A reset throws away every edit and the history with it, so it is asked first.
  askResetToOriginal(this: StudioStore): void {
    if (this.frame.value) this.resetConfirmOpen.value = true;
  }

  answerResetToOriginal(this: StudioStore, confirmed: boolean): Promise<void> {
    this.resetConfirmOpen.value = false;
    return confirmed ? this.resetToOriginal() : Promise.resolve();
  }

  async resetToOriginal(this: StudioStore): Promise<void> {
    if (!this.frame.value) return;
    if (!this.bridge.inShell) {
      batch(() => {
        this.adjustments.value = defaultAdjustments();
        this.frame.value = { ...this.frame.value!, adjustments: this.adjustments.value };
        this.activeRecipeId.value = null;
      });
      return;
    }
    this.epochValue++;
    this.loop.dropPending();
    try {
      // The answer is the rebuilt timeline; its rendered frame is the photo as it now stands.
      const state = await this.bridge.invoke("reset_to_original_photo");
      batch(() => {
        this.timeline.value = state;
        if (state?.renderedFrame) this.storeFrame(state.renderedFrame, true);
        else this.adjustments.value = defaultAdjustments();
        this.activeRecipeId.value = null;
        this.activeCanvasTool.value = "pan";
        this.compareSection.value = "all";
      });
      void this.refreshLayerStudio();
    } catch (err) {
      this.reportFailure(err);
    }
  }

  // Runs a timeline command (jump, toggle, delete): its timeline state replaces the stored one
  // and its rendered frame, when it carries one, the shown frame.
  // Resolves to whether the command succeeded.
  async runTimelineCommand<C extends TimelineCommand>(
    this: StudioStore,
    cmd: C,
    ...args: ArgsOf<C>
  ): Promise<boolean> {
    if (!this.frame.value || !this.bridge.inShell) return false;
    this.epochValue++;
    this.loop.dropPending();
    try {
      const state: TimelineState = await this.bridge.invoke(cmd, ...args);
      this.timeline.value = state;
      if (state?.renderedFrame) this.storeFrame(state.renderedFrame, true);
      void this.refreshLayerStudio();
      return true;
    } catch (err) {
      this.showError(errorText(err));
      return false;
    }
  }
}
