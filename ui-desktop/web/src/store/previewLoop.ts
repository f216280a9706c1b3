import { shownPictureKey, traceMark, tracing } from "../bridge";
import type { BackdropComposeSettings } from "../generated/settings";
import type { Adjustments, DevelopSection, PreviewFrame } from "./types";

export interface PreviewRequest {
  adjustments: Adjustments;
  commitLabel: string | null;
  compareSection: DevelopSection | null;
  epoch: number;
  // When the input that asked for this picture happened (performance.now()).
  askedAt?: number;
  // A backdrop shown behind the subject without a step (the pointer resting on its tile), and
  // which rest asked for it.
  backdrop?: { settings: BackdropComposeSettings; rest: number };
}

export interface PreviewLoopHooks {
  send(request: PreviewRequest): Promise<PreviewFrame>;
  currentEpoch(): number;
  onFrame(frame: PreviewFrame, request: PreviewRequest): void;
  onError(err: unknown): void;
  setRendering(rendering: boolean): void;
  afterLoop(startEpoch: number): void;
}

// Keeps one preview request in flight per window. Requests made meanwhile collapse into one
// pending request (the latest settings, keeping a commit label that a later live change would
// otherwise lose); an answer for a photo or state the user has left is dropped.
export class PreviewLoop {
  private inFlight = false;
  private pending: PreviewRequest | null = null;
  // The run sending requests now, and whether the request on its way keeps an edit.
  private running: Promise<void> | null = null;
  private committing = false;

  constructor(private readonly hooks: PreviewLoopHooks) {}

  get busy(): boolean {
    return this.inFlight;
  }

  submit(request: PreviewRequest): Promise<void> {
    if (this.inFlight) {
      // A backdrop shown for a moment never takes the place of an edit to keep.
      if (request.backdrop && this.pending?.commitLabel != null) return Promise.resolve();
      this.pending = {
        ...request,
        commitLabel: request.commitLabel ?? this.pending?.commitLabel ?? null,
        // The user has waited since the first of the inputs the pending picture answers.
        askedAt: this.pending?.askedAt ?? request.askedAt,
      };
      return Promise.resolve();
    }
    const run = this.run(request);
    this.running = run;
    return run;
  }

  // An edit to keep is on its way or pending.
  get commitOnItsWay(): boolean {
    return this.running != null && (this.committing || this.pending?.commitLabel != null);
  }

  // Resolves once the edits to keep that were submitted are answered (a pending one is sent
  // first), or after `limitMs`: another photo opened or an undo right after a slider is let go
  // would otherwise drop that change.
  async commitsAnswered(limitMs = 15000): Promise<void> {
    const deadline = Date.now() + limitMs;
    while (this.running && this.commitOnItsWay) {
      const left = deadline - Date.now();
      if (left <= 0) return;
      await Promise.race([this.running, new Promise((r) => setTimeout(r, left))]);
    }
  }

  // Forgets the pending request (another photo was opened).
  dropPending(): void {
    this.pending = null;
  }

  // Forgets a pending backdrop shown for a moment (the pointer left it, or it was applied).
  dropPendingBackdrop(): void {
    if (this.pending?.backdrop) this.pending = null;
  }

  private async run(first: PreviewRequest): Promise<void> {
    this.inFlight = true;
    this.hooks.setRendering(true);
    const startEpoch = first.epoch;
    let request: PreviewRequest | null = first;
    try {
      while (request) {
        this.committing = request.commitLabel != null;
        const frame = await this.hooks.send(request);
        if (request.epoch !== this.hooks.currentEpoch()) break;
        this.hooks.onFrame(frame, request);
        if (tracing()) traceMark("stored", { key: shownPictureKey(frame.afterDataUrl) });
        const next: PreviewRequest | null = this.pending;
        this.pending = null;
        request = next && next.epoch === this.hooks.currentEpoch() ? next : null;
      }
    } catch (err) {
      this.pending = null;
      this.hooks.onError(err);
    } finally {
      this.inFlight = false;
      this.committing = false;
      this.running = null;
      this.hooks.setRendering(false);
      this.hooks.afterLoop(startEpoch);
    }
  }
}
