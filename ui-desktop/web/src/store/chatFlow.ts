// The chat assistant of the develop inspector: the conversation, one turn at a time with its
// progress, undoing a turn's edits, and the local language model drawer (catalogue, installs with
// their download progress, an imported GGUF file, the learned style memory).
import { batch, signal } from "@preact/signals";
import { errorText, type Unlisten } from "../bridge";
import { defaultOverlay, readAnalysis } from "./aiAnalysis";
import type { StudioStore } from "./store";
import type {
  ChatLlmStatus,
  ChatModelInfo,
  ChatProgress,
  ChatStudioReply,
  LlmDownloadProgress,
  UserStyleMemoryProfile,
} from "../generated/settings";
import { replyNotices } from "./modelNotices";
import type { ModelNotice, PreviewFrame } from "./types";

export const CHAT_PROGRESS_EVENT = "zavren://chat-progress";
export const LLM_PROGRESS_EVENT = "zavren://chat-llm-progress";
// How many earlier messages go with a new one, and the progress shown before the first event.
export const HISTORY_LENGTH = 8;
export const FIRST_PERCENT = 4;
export const GGUF_FILTERS = [{ name: "Local GGUF Language Model", extensions: ["gguf"] }];
export const BACKDROP_FILTERS = [
  { name: "Backdrop Image", extensions: ["jpg", "jpeg", "png", "webp", "tif", "tiff"] },
];
// The engine name of the built-in rules; any other is a local model's display name.
export const BUILTIN_ENGINE = "studio_brain";

export interface ChatMessage {
  id: string;
  role: "user" | "assistant";
  content: string;
  // An assistant message that holds a failed turn's error text.
  error?: boolean;
  engine?: string;
  appliedActions?: string[];
  notes?: string[];
  offersBackdropPicker?: boolean;
  suggestsGenAi?: boolean;
  suggestsInstallLlm?: boolean;
  // The timeline step the photo stood at before the turn; null when the turn offers no undo.
  undoToStep?: number | null;
  // That step's id, which the undo goes back to wherever it stands by then; null when the turn
  // began at the original.
  undoToStepId?: string | null;
  undone?: boolean;
  // The AI tools of the turn's edit that ran without their model.
  modelNotices?: ModelNotice[];
}

export interface TurnProgress {
  percent: number;
  stepLabel: string;
  completedSteps: string[];
  stepIndex: number;
  totalSteps: number;
}

export type { ChatLlmStatus, ChatModelInfo, ChatStudioReply, LlmDownloadProgress };
export type StyleMemory = UserStyleMemoryProfile;
// The payload of the turn progress event.
export type ChatProgressEvent = ChatProgress;

// Merges one progress event into the turn's progress: the percentage never goes down, finished
// steps gather without repeats, the running step's label and position are the event's.
export function mergeProgress(
  current: TurnProgress | null,
  event: ChatProgressEvent,
): TurnProgress {
  const completed = [...(current?.completedSteps ?? [])];
  if (event.completedStep && !completed.includes(event.completedStep))
    completed.push(event.completedStep);
  const percent = Math.min(
    100,
    Math.max(current?.percent ?? 0, Number.isFinite(event.percent) ? event.percent : 0),
  );
  return {
    percent,
    stepLabel: typeof event.stepLabel === "string" ? event.stepLabel : (current?.stepLabel ?? ""),
    completedSteps: completed,
    stepIndex: event.stepIndex,
    totalSteps: event.totalSteps,
  };
}

// What the working pill shows of a turn's percentage.
export function pillPercent(percent: number): number {
  return Math.round(Math.min(100, Math.max(FIRST_PERCENT, percent)));
}

// Whether the learned profile holds anything yet.
export function styleLearned(memory: StyleMemory | null | undefined): boolean {
  if (!memory) return false;
  return (
    memory.learnedPhotosCount > 0 || memory.manualAdjustmentsCount > 0 || memory.aiUndoneCount > 0
  );
}

function randomTag(): string {
  let tag = "";
  for (let i = 0; i < 4; i++) tag += Math.floor(Math.random() * 36).toString(36);
  return tag;
}

export class ChatFlow {
  readonly messages = signal<ChatMessage[]>([]);
  readonly sending = signal(false);
  readonly progress = signal<TurnProgress | null>(null);
  readonly status = signal<ChatLlmStatus | null>(null);
  readonly statusError = signal<string | null>(null);
  readonly download = signal<LlmDownloadProgress | null>(null);
  // The model being installed or imported ("custom_gguf"), and the last install failure.
  readonly installing = signal<string | null>(null);
  readonly installError = signal<string | null>(null);
  // Whether the failure was an import of the photographer's own file.
  readonly importFailed = signal(false);
  readonly styleBusy = signal(false);
  readonly drawerOpen = signal(false);
  // The id of the message whose turn is being undone.
  readonly undoing = signal<string | null>(null);

  constructor(
    private readonly store: StudioStore,
    private readonly now: () => number = () => Date.now(),
  ) {}

  // Follows the turn and download progress events; the panel listens while it is shown.
  listen(): Unlisten {
    const bridge = this.store.bridge;
    if (!bridge.inShell) return () => {};
    const offTurn = bridge.listen<ChatProgressEvent>(CHAT_PROGRESS_EVENT, (e) =>
      this.onTurnProgress(e),
    );
    const offDownload = bridge.listen<LlmDownloadProgress>(LLM_PROGRESS_EVENT, (e) => {
      if (e && typeof e === "object") this.download.value = e;
    });
    return () => {
      offTurn();
      offDownload();
    };
  }

  onTurnProgress(event: ChatProgressEvent): void {
    // Another window's turn is not this conversation's.
    if (!this.sending.value || !event || typeof event !== "object") return;
    this.progress.value = mergeProgress(this.progress.value, event);
  }

  // The conversation belongs to the open photo: opening another one starts afresh.
  clearConversation(): void {
    if (this.sending.value) return;
    this.messages.value = [];
  }

  async send(text: string): Promise<boolean> {
    const message = text.trim();
    if (!message || this.sending.value) return false;
    const earlier = this.messages.value;
    const history = earlier
      .slice(-HISTORY_LENGTH)
      .map((m) => ({ role: m.role, content: m.content }));
    batch(() => {
      this.messages.value = [
        ...earlier,
        { id: `u-${this.now()}-${randomTag()}`, role: "user", content: message },
      ];
      this.sending.value = true;
      this.progress.value = {
        percent: FIRST_PERCENT,
        stepLabel: this.store.t("chat.thinkingLabel"),
        completedSteps: [],
        stepIndex: 0,
        totalSteps: 1,
      };
    });
    const photo = this.store.frame.value?.meta?.id ?? null;
    // The frame before the turn: the reply names the AI tools the turn brought without a model.
    const before = this.store.frame.value;
    try {
      const reply = await this.store.bridge.invoke("chat_studio_send_message", {
        request: { message, language: this.store.language.value, history },
      });
      this.acceptReply(reply, photo, before);
    } catch (err) {
      this.messages.value = [
        ...this.messages.value,
        { id: `e-${this.now()}`, role: "assistant", content: errorText(err), error: true },
      ];
    } finally {
      batch(() => {
        this.sending.value = false;
        this.progress.value = null;
      });
    }
    return true;
  }

  private acceptReply(
    reply: ChatStudioReply,
    photo: string | null,
    before: PreviewFrame | null,
  ): void {
    const store = this.store;
    const analysis = readAnalysis(reply.analysis);
    batch(() => {
      this.messages.value = [
        ...this.messages.value,
        {
          id: `a-${this.now()}-${randomTag()}`,
          role: "assistant",
          content: reply.reply,
          engine: reply.engineUsed,
          appliedActions: Array.isArray(reply.appliedActions) ? reply.appliedActions : [],
          notes: Array.isArray(reply.diagnosticNotes) ? reply.diagnosticNotes : [],
          offersBackdropPicker: !!reply.offersBackdropPicker,
          suggestsGenAi: !!reply.suggestsGenAi,
          suggestsInstallLlm: !!reply.suggestsInstallLlm,
          undoToStep: typeof reply.undoToStep === "number" ? reply.undoToStep : null,
          undoToStepId: typeof reply.undoToStepId === "string" ? reply.undoToStepId : null,
          modelNotices: replyNotices(before, reply.frame),
        },
      ];
      // A photo opened while the turn ran keeps its own picture and timeline.
      if ((store.frame.value?.meta?.id ?? null) !== photo) return;
      if (reply.timelineState) store.timeline.value = reply.timelineState;
      if (analysis) {
        store.aiAnalysis.value = analysis;
        if (store.aiOverlay.value === "none") store.aiOverlay.value = defaultOverlay(analysis);
      }
      if (reply.frame) store.storeFrame(reply.frame, true);
    });
    void store.refreshLayerStudio();
    void this.refreshStatus();
  }

  // Takes the photo back to where it stood before the turn, then tells the style memory which
  // of the assistant's edits were not wanted. Later turns went with it and are marked too.
  async undoTurn(id: string): Promise<void> {
    const target = this.messages.value.find((m) => m.id === id);
    if (
      !target ||
      target.undone ||
      target.undoToStep == null ||
      this.sending.value ||
      this.undoing.value
    )
      return;
    const step = target.undoToStep;
    const stepId = target.undoToStepId ?? null;
    // The timeline keeps its last 160 steps: a step that has gone cannot be gone back to, and
    // the photo stays as it is rather than landing on another step.
    const steps = this.store.timeline.value?.steps;
    if (stepId && steps && !steps.some((s) => s.id === stepId)) {
      this.store.showError(this.store.t("chat.undoStepGone"));
      return;
    }
    this.undoing.value = id;
    try {
      const moved = await this.store.runTimelineCommand(
        "timeline_jump_to",
        stepId ? { index: step, opId: stepId } : { index: step },
      );
      if (!moved) return;
      const index = this.messages.value.findIndex((m) => m.id === id);
      this.messages.value = this.messages.value.map((m, i) =>
        m.id === id || (i > index && m.undoToStep != null && m.undoToStep >= step)
          ? { ...m, undone: true }
          : m,
      );
      const actions = target.appliedActions ?? [];
      if (actions.length > 0) {
        await this.styleCommand(() =>
          this.store.bridge.invoke("chat_record_turn_undo", { undoneActions: actions }),
        );
      }
    } finally {
      this.undoing.value = null;
    }
  }

  async refreshStatus(): Promise<void> {
    if (!this.store.bridge.inShell) return;
    try {
      this.status.value = await this.store.bridge.invoke("chat_get_status");
      this.statusError.value = null;
    } catch (err) {
      this.statusError.value = errorText(err);
    }
  }

  toggleDrawer(open = !this.drawerOpen.value): void {
    this.drawerOpen.value = open;
    if (open) void this.refreshStatus();
  }

  installModel(modelId: string): Promise<void> {
    return this.runInstall(modelId, false, () =>
      this.store.bridge.invoke("chat_install_model", { modelId }),
    );
  }

  // Imports a GGUF file the photographer already has, chosen by path.
  async importGguf(): Promise<void> {
    if (this.installing.value) return;
    const path = await this.store.paths.open({ filters: GGUF_FILTERS });
    if (typeof path !== "string" || !path.trim()) return;
    const sourcePath = path.trim();
    await this.runInstall("custom_gguf", true, () =>
      this.store.bridge.invoke("chat_import_gguf", { sourcePath }),
    );
  }

  // `imported`: the photographer's own file rather than a download.
  private async runInstall(
    modelId: string,
    imported: boolean,
    install: () => Promise<ChatLlmStatus>,
  ): Promise<void> {
    if (this.installing.value) return;
    batch(() => {
      this.installing.value = modelId;
      this.installError.value = null;
      this.download.value = null;
    });
    try {
      this.status.value = await install();
    } catch (err) {
      batch(() => {
        this.installError.value = errorText(err);
        this.importFailed.value = imported;
      });
    } finally {
      batch(() => {
        this.installing.value = null;
        this.download.value = null;
      });
    }
  }

  setStyleMemoryEnabled(enabled: boolean): Promise<void> {
    return this.styleCommand(() =>
      this.store.bridge.invoke("chat_set_style_memory_enabled", { enabled }),
    );
  }

  resetStyleMemory(): Promise<void> {
    return this.styleCommand(() => this.store.bridge.invoke("chat_reset_style_memory"));
  }

  private async styleCommand(call: () => Promise<ChatLlmStatus>): Promise<void> {
    this.styleBusy.value = true;
    try {
      this.status.value = await call();
    } catch (err) {
      this.store.showError(errorText(err));
    } finally {
      this.styleBusy.value = false;
    }
  }

  // The photographer's own backdrop photo, offered after a backdrop turn.
  async pickOwnBackdrop(): Promise<void> {
    const path = await this.store.paths.open({ filters: BACKDROP_FILTERS });
    if (typeof path !== "string" || !path.trim()) return;
    try {
      const frame = await this.store.bridge.invoke("apply_autonomous_custom_backdrop", {
        backdropPath: path.trim(),
      });
      if (frame) this.store.syncExternalFrame(frame);
      void this.store.refreshLayerStudio();
    } catch (err) {
      this.store.showError(errorText(err));
    }
  }
}
