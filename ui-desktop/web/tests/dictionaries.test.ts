import { describe, expect, it } from "vitest";
import { DICTIONARIES, lookup, translate } from "../src/i18n";
import type { Dictionary } from "../src/i18n/lookup";

const { en, es, pl } = DICTIONARIES;

function keysOf(dict: Dictionary): string[] {
  return Object.entries(dict).flatMap(([section, entries]) =>
    Object.keys(entries).map((k) => `${section}.${k}`),
  );
}

describe("the dictionaries", () => {
  it("hold the same 46 sections and keys in the same order in every language", () => {
    expect(Object.keys(en)).toHaveLength(46);
    expect(keysOf(es)).toEqual(keysOf(en));
    expect(keysOf(pl)).toEqual(keysOf(en));
  });

  it("have no empty text and nest no further", () => {
    for (const [lang, dict] of Object.entries(DICTIONARIES)) {
      for (const [section, entries] of Object.entries(dict)) {
        for (const [key, text] of Object.entries(entries)) {
          expect(typeof text, `${lang} ${section}.${key}`).toBe("string");
          expect(text.trim().length, `${lang} ${section}.${key}`).toBeGreaterThan(0);
        }
      }
    }
  });

  it("carry the studio's fixed texts", () => {
    expect(en.app.tagline).toBe("Pure Precision · 100% Offline");
    expect(es.mode.pureShort).toBe("Sin IA");
    expect(pl.workspaces.glassOpacity).toBe("Przezroczystość Przydymionego Szkła");
    expect(en.errors.openFailed).toBe("Could not open image");
    expect(es.recovery.body).toBe(
      "Zavren Studio detectó un cierre brusco y restauró automáticamente tu sesión y ediciones desde SQLite WAL.",
    );
  });

  it("name the AI modules as the module manager does", () => {
    expect([
      en.aiModules.mediapipeName,
      en.aiModules.bisenetName,
      en.aiModules.birefnetName,
      en.aiModules.rtmposeName,
      en.aiModules.depthV2Name,
      en.aiModules.lamaName,
      en.aiModules.nafnetName,
    ]).toEqual([
      "YuNet + MediaPipe Face Landmarker (478 pts)",
      "BiSeNet ResNet-18 Face Parsing (19 Zones)",
      "MODNet / BiRefNet Subject & Hair Matte",
      "MoveNet MultiPose Body Skeleton (17 Keypoints)",
      "Depth Anything V2 Small (3D Depth)",
      "LaMa Object Inpainting (Optional · Stage 6)",
      "NAFNet Deep Denoise & Deblur (Optional · Stage 7)",
    ]);
    expect(en.aiModules.mediapipeDesc).toBe(
      "Real multi-face neural detector (YuNet) + Google MediaPipe FaceMesh V2 (478 landmarks, iris tracking, geometric EAR blink detection).",
    );
    expect(en.aiModules.nafnetDesc).toBe(
      "High-ISO neural denoising and micro-motion blur recovery for dimly lit churches and receptions.",
    );
    // The model names stay as they are in every language.
    for (const dict of [es, pl]) {
      expect(dict.aiModules.lamaName).toMatch(/^LaMa /);
      expect(dict.aiModules.depthV2Name).toMatch(/^Depth Anything V2 Small /);
    }
  });

  it("say something of their own in Spanish and Polish for most keys", () => {
    const same = keysOf(en).filter(
      (k) => translate("es", k) === translate("en", k) && translate("pl", k) === translate("en", k),
    );
    expect(same.length).toBeLessThan(60);
  });
});

describe("text lookup", () => {
  const dicts = {
    en: { a: { x: "X en", y: "Y en" } },
    es: { a: { x: "X es" } },
    pl: { a: {} },
  } as unknown as Record<"en" | "es" | "pl", Dictionary>;

  it("falls back to English, then to the key itself", () => {
    expect(lookup(dicts, "es", "a.x")).toBe("X es");
    expect(lookup(dicts, "es", "a.y")).toBe("Y en");
    expect(lookup(dicts, "pl", "a.z")).toBe("a.z");
    expect(lookup(dicts, "es", "a")).toBe("a");
    expect(lookup(dicts, "es", "a.x.deeper")).toBe("a.x.deeper");
    expect(lookup(dicts, "es", "toString")).toBe("toString");
  });

  it("reads English for a language it does not know", () => {
    expect(lookup(dicts, "de", "a.x")).toBe("X en");
    expect(translate("fr", "nav.develop")).toBe("Develop");
    expect(translate("pl", "nav.develop")).toBe("Wywołaj");
  });
});
