// The preferences every window of the studio shares: the language, the glass of the panels and
// the child-safe mode. A change made in one window goes to the others through the studio.
import { signal } from "@preact/signals";
import type { JsonValue } from "../generated/settings";
import { isLanguage } from "../i18n";
import { applyGlassTheme } from "./glass";
import type { StudioStore } from "./store";

export class Preferences {
  readonly glassOpacity = signal(0.78);
  readonly childSafeMode = signal(false);

  setLanguage(this: StudioStore, language: string, broadcast = true): void {
    if (!isLanguage(language)) return;
    this.language.value = language;
    if (broadcast) this.broadcast({ language });
  }

  setGlassOpacity(this: StudioStore, value: number, broadcast = true): void {
    this.glassOpacity.value = value;
    applyGlassTheme(value);
    if (broadcast) this.broadcast({ glassOpacity: value });
  }

  setChildSafeMode(this: StudioStore, on: boolean, broadcast = true): void {
    this.childSafeMode.value = on;
    if (broadcast) this.broadcast({ childSafeMode: on });
  }

  broadcast(this: StudioStore, prefs: { [key: string]: JsonValue }): void {
    if (!this.bridge.inShell) return;
    this.bridge.invoke("broadcast_ui_preferences", { payload: prefs }).catch(() => {});
  }

  applyPrefs(this: StudioStore, prefs: Record<string, unknown> | null | undefined): void {
    if (!prefs || typeof prefs !== "object") return;
    if (typeof prefs.language === "string" && prefs.language !== "")
      this.setLanguage(prefs.language, false);
    if (typeof prefs.glassOpacity === "number") this.setGlassOpacity(prefs.glassOpacity, false);
    if (typeof prefs.childSafeMode === "boolean") this.setChildSafeMode(prefs.childSafeMode, false);
  }
}
