// The AI tools of a window: the engine mode, the module manager (installs, checks, modules
// switched on and off) and the open photo's analysis with its overlay.
import { batch, signal } from "@preact/signals";
import { errorText } from "../bridge";
import type {
  AiModuleInfo,
  AiModulesStatus,
  AiRuntimeStatus,
  EngineMode,
  FaceDetectorStatus,
  ModuleVerifyResult,
} from "../generated/settings";
import type { AiAnalysis, AiOverlayKind } from "./aiAnalysis";
import type { StudioStore } from "./store";

// A module status as an answer or event brings it: the face detector only where it is told.
type ModulesAnswer = Omit<AiModulesStatus, "faceDetector"> & {
  faceDetector?: FaceDetectorStatus | null;
};

export class AiTools {
  readonly engineMode = signal<EngineMode>("local_ai_offline");
  readonly aiRuntime = signal<AiRuntimeStatus | null>(null);
  readonly aiModules = signal<AiModuleInfo[]>([]);
  // The face detector the face modules work on, as the last status reported it.
  readonly aiFaceDetector = signal<FaceDetectorStatus | null>(null);
  readonly aiManagerOpen = signal(false);
  readonly aiBusyModule = signal<string | null>(null);
  readonly aiVerifyNotice = signal<{ id: string; status: string } | null>(null);
  // The open photo's last analysis, the overlay drawn from it and whether one is running.
  readonly aiAnalysis = signal<AiAnalysis | null>(null);
  readonly aiOverlay = signal<AiOverlayKind>("none");
  readonly aiAnalyzing = signal(false);

  forgetAiAnalysis(this: StudioStore): void {
    batch(() => {
      this.aiAnalysis.value = null;
      this.aiOverlay.value = "none";
    });
  }

  async setEngineMode(this: StudioStore, mode: EngineMode): Promise<void> {
    if (!this.bridge.inShell) {
      this.engineMode.value = mode;
      return;
    }
    try {
      const report = await this.bridge.invoke("set_engine_mode", { mode });
      batch(() => {
        this.diagnostics.value = report;
        this.engineMode.value = report.activeMode;
        if (this.engineMode.value === "pure_math") this.forgetAiAnalysis();
      });
    } catch (err) {
      this.showError(errorText(err));
    }
  }

  applyAiStatus(this: StudioStore, s: ModulesAnswer | null | undefined): void {
    if (!s) return;
    batch(() => {
      this.aiRuntime.value = s.runtime ?? null;
      this.aiModules.value = Array.isArray(s.modules) ? s.modules : [];
      if (s.faceDetector !== undefined) this.aiFaceDetector.value = s.faceDetector;
    });
  }

  // Opening the manager refreshes the status; in local_ai_offline mode the worker is started.
  async openAiManager(this: StudioStore): Promise<void> {
    this.aiManagerOpen.value = true;
    await this.refreshAiStatus();
  }

  async refreshAiStatus(this: StudioStore): Promise<void> {
    if (!this.bridge.inShell) return;
    try {
      const ensureWorker = this.engineMode.value === "local_ai_offline";
      this.applyAiStatus(await this.bridge.invoke("get_ai_status_and_modules", { ensureWorker }));
    } catch (err) {
      this.showError(errorText(err));
    }
  }

  async clearAiMaskCache(this: StudioStore): Promise<void> {
    if (!this.bridge.inShell) return;
    try {
      const r = await this.bridge.invoke("clear_ai_mask_cache");
      this.aiRuntime.value = r.runtime ?? this.aiRuntime.value;
    } catch (err) {
      this.showError(errorText(err));
    }
  }

  // One module command; `busy` is the module (or "*" for all) whose row shows the work. The
  // commands that change modules are followed by a fresh diagnostics report.
  async aiModuleCommand(
    this: StudioStore,
    busy: string,
    call: () => Promise<AiModulesStatus | ModuleVerifyResult>,
  ): Promise<void> {
    if (!this.bridge.inShell || this.aiBusyModule.value !== null) return;
    this.aiBusyModule.value = busy;
    try {
      const answer = await call();
      this.applyAiStatus(answer);
      if ("verified" in answer) {
        const v = answer.verified;
        this.aiVerifyNotice.value = { id: v.id, status: v.status };
      } else {
        this.aiVerifyNotice.value = null;
        this.diagnostics.value = await this.bridge.invoke("get_diagnostics");
      }
    } catch (err) {
      this.showError(errorText(err));
    } finally {
      this.aiBusyModule.value = null;
    }
  }

  installAiModule(this: StudioStore, moduleId: string): Promise<void> {
    return this.aiModuleCommand(moduleId, () =>
      this.bridge.invoke("install_ai_module_builtin", { moduleId }),
    );
  }

  installAllAiModules(this: StudioStore): Promise<void> {
    return this.aiModuleCommand("*", () => this.bridge.invoke("install_all_stage4_ai_modules"));
  }

  async importAiModule(this: StudioStore, moduleId: string): Promise<void> {
    // The path picker falls back to a typed path where the shell has no native chooser.
    const sourcePath = await this.paths.open({
      filters: [{ name: "ONNX Neural Network Model (.onnx)", extensions: ["onnx"] }],
    });
    if (typeof sourcePath !== "string") return;
    await this.aiModuleCommand(moduleId, () =>
      this.bridge.invoke("install_ai_module_from_file", { moduleId, sourcePath }),
    );
  }

  verifyAiModule(this: StudioStore, moduleId: string): Promise<void> {
    return this.aiModuleCommand(moduleId, () =>
      this.bridge.invoke("verify_ai_module_sha256", { moduleId }),
    );
  }

  setAiModuleEnabled(this: StudioStore, moduleId: string, enabled: boolean): Promise<void> {
    return this.aiModuleCommand(moduleId, () =>
      this.bridge.invoke("set_ai_module_enabled", { moduleId, enabled }),
    );
  }

  uninstallAiModule(this: StudioStore, moduleId: string): Promise<void> {
    return this.aiModuleCommand(moduleId, () =>
      this.bridge.invoke("uninstall_ai_module", { moduleId }),
    );
  }
}
