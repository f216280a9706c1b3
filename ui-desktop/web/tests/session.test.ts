import { describe, expect, it, vi } from "vitest";
import { StudioStore } from "../src/store/store";
import {
  arrowTarget,
  cullingForKey,
  DEFAULT_FILTERS,
  filterItems,
  nextSelection,
} from "../src/store/sessionBrowse";
import { EXPORT_CHUNK, scopePaths } from "../src/store/batchFlow";
import { TETHER_POLL_MS } from "../src/store/tetherFlow";
import type { Culling, SessionFolderScan, SessionItem } from "../src/store/types";
import { handleShortcut } from "../src/ui/shortcuts";
import { deferred, FakeBridge } from "./fakeBridge";
import { record } from "./records";

function item(name: string, extra: Partial<SessionItem> = {}): SessionItem {
  return record("SessionPhotoEntry", {
    path: `/shoot/${name}`,
    filename: name,
    format: name.split(".").pop()!.toUpperCase(),
    isRaw: name.endsWith(".CR2"),
    culling: { rating: 0, flag: "none", colorLabel: "none" },
    ...extra,
  });
}

const items: SessionItem[] = [
  item("a.CR2", {
    culling: { rating: 4, flag: "pick", colorLabel: "red" },
    exif: record("PhotoMetadata", {
      cameraMake: "Canon",
      cameraModel: "EOS 30D",
      lensModel: "EF 50mm",
    }),
  }),
  item("b.jpg", { culling: { rating: 2, flag: "reject", colorLabel: "none" } }),
  item("c.png", { culling: { rating: 5, flag: "none", colorLabel: "purple" } }),
  item("broken.jpg", { error: "Image decode error: bad" }),
];

describe("the session browser's filters", () => {
  it.each([
    [{}, ["a.CR2", "b.jpg", "c.png", "broken.jpg"]],
    [{ flag: "pick" }, ["a.CR2"]],
    [{ flag: "none" }, ["c.png", "broken.jpg"]],
    [{ minRating: 3 }, ["a.CR2", "c.png"]],
    [{ label: "purple" }, ["c.png"]],
    [{ rawOnly: true }, ["a.CR2"]],
    [{ query: "  eos 30 " }, ["a.CR2"]],
    [{ query: "ef 50" }, ["a.CR2"]],
    [{ query: "canon" }, ["a.CR2"]],
    [{ query: "PNG" }, ["c.png"]],
    [{ paths: ["/shoot/c.png", "/shoot/a.CR2"] }, ["a.CR2", "c.png"]],
    [{ paths: [] }, []],
  ] as const)("%o keeps %o", (change, names) => {
    expect(filterItems(items, { ...DEFAULT_FILTERS, ...change }).map((i) => i.filename)).toEqual(
      names,
    );
  });
});

describe("culling keys", () => {
  const none: Culling = { rating: 0, flag: "none", colorLabel: "none" };
  it.each<[{ key: string; code?: string; shiftKey?: boolean }, Culling, Partial<Culling> | null]>([
    [{ key: "0" }, none, { rating: 0 }],
    [{ key: "5" }, none, { rating: 5 }],
    [{ key: "P" }, none, { flag: "pick" }],
    [{ key: "x" }, none, { flag: "reject" }],
    [{ key: "u" }, none, { flag: "none" }],
    [{ key: "6" }, none, { colorLabel: "red" }],
    [{ key: "6" }, { ...none, colorLabel: "red" }, { colorLabel: "none" }],
    [{ key: "9" }, none, { colorLabel: "blue" }],
    [{ key: "(", code: "Digit9", shiftKey: true }, none, { colorLabel: "purple" }],
    [
      { key: "(", code: "Digit9", shiftKey: true },
      { ...none, colorLabel: "purple" },
      { colorLabel: "none" },
    ],
    [{ key: "a" }, none, null],
    [{ key: "Enter" }, none, null],
  ])("%o on %o asks for %o", (e, current, want) => {
    expect(cullingForKey({ code: "", shiftKey: false, ...e }, current)).toEqual(want);
  });
});

describe("choosing cards", () => {
  const order = ["a", "b", "c", "d", "e"];
  it.each([
    [["b"], "d", { ctrl: false, shift: false }, ["d"]],
    [["b"], "d", { ctrl: true, shift: false }, ["b", "d"]],
    [["b", "d"], "b", { ctrl: true, shift: false }, ["d"]],
    [["b"], "d", { ctrl: false, shift: true }, ["b", "c", "d"]],
    [["d"], "b", { ctrl: false, shift: true }, ["d", "c", "b"]],
    [[], "c", { ctrl: false, shift: true }, ["c"]],
  ])("%o then %s with %o gives %o", (selected, clicked, mods, want) => {
    expect(nextSelection(selected, clicked, order, mods)).toEqual(want);
  });
});

describe("moving through the grid with the arrows", () => {
  // Three columns: a b c / d e f / g
  const order = ["a", "b", "c", "d", "e", "f", "g"];
  it.each([
    ["b", "ArrowRight", "c"],
    ["c", "ArrowRight", "d"],
    ["b", "ArrowLeft", "a"],
    ["a", "ArrowLeft", "a"],
    ["g", "ArrowRight", "g"],
    ["b", "ArrowDown", "e"],
    ["e", "ArrowDown", "e"],
    ["d", "ArrowDown", "g"],
    ["e", "ArrowUp", "b"],
    ["b", "ArrowUp", "b"],
    [null, "ArrowDown", "a"],
    ["gone", "ArrowRight", "a"],
    ["b", "Enter", null],
  ])("from %s, %s goes to %s", (focused, key, want) => {
    expect(arrowTarget(order, focused, key, 3)).toBe(want);
  });

  it("finds no card in an empty grid", () => {
    expect(arrowTarget([], null, "ArrowRight", 3)).toBeNull();
  });

  it("leaves the photo open in Develop alone while the browse view is shown", async () => {
    const bridge = new FakeBridge().on("open_image_file", () => null);
    const store = new StudioStore({ bridge });
    store.sessionFolder.value = {
      folderPath: "/shoot",
      items: [item("a.jpg"), item("b.jpg")],
    } as SessionFolderScan;
    store.activeNav.value = "browse";
    const arrow = { key: "ArrowRight", code: "", ctrlKey: false, metaKey: false, altKey: false };
    expect(
      handleShortcut(store, { ...arrow, shiftKey: false, target: null } as KeyboardEvent),
    ).toBe(false);
    await Promise.resolve();
    expect(bridge.callsOf("open_image_file")).toEqual([]);
    expect(store.activeNav.value).toBe("browse");
  });
});

describe("the batch view's work", () => {
  const scan: SessionFolderScan = record("SessionFolderScan", { folderPath: "/shoot", items });

  it("leaves unreadable photos out of every scope", () => {
    expect(scopePaths(items, "all")).toEqual(["/shoot/a.CR2", "/shoot/b.jpg", "/shoot/c.png"]);
    expect(scopePaths(items, "picked")).toEqual(["/shoot/a.CR2"]);
    expect(scopePaths(items, "rated3")).toEqual(["/shoot/a.CR2", "/shoot/c.png"]);
  });

  it("exports in chunks, shows how far it came and adds the chunks' counts", async () => {
    const many: SessionItem[] = Array.from({ length: EXPORT_CHUNK + 3 }, (_, i) =>
      item(`p${i}.jpg`),
    );
    const bridge = new FakeBridge();
    const gates: ReturnType<typeof deferred<void>>[] = [];
    bridge.on("batch_export_session_photos", async (args) => {
      const gate = deferred<void>();
      gates.push(gate);
      await gate.promise;
      const paths = args.targetPaths as string[];
      const n = paths.length;
      return {
        outputDir: args.outputDir,
        totalRequested: n,
        exportedCount: n - 1,
        failedCount: 1,
        totalBytes: 1000 * n,
        elapsedMs: 5,
        failures: [{ path: paths[0], error: "Export error: No space left on device" }],
      };
    });
    bridge.on("open_session_folder", () => ({ ...scan, items: many }));
    const store = new StudioStore({ bridge });
    store.sessionFolder.value = { ...scan, items: many };
    store.batchFlow.outputDir.value = "/out";
    const run = store.batchFlow.exportAll();
    await vi.waitFor(() => expect(gates).toHaveLength(1));
    expect(store.batchFlow.progress.value).toEqual({ kind: "export", done: 0, total: many.length });
    const first = bridge.callsOf("batch_export_session_photos")[0].args;
    expect(first.targetPaths).toHaveLength(EXPORT_CHUNK);
    expect((first.settingsTemplate as { outputPath: string }).outputPath).toBe("");
    gates[0].resolve();
    await vi.waitFor(() => expect(gates).toHaveLength(2));
    expect(store.batchFlow.progress.value?.done).toBe(EXPORT_CHUNK);
    gates[1].resolve();
    await run;
    expect(store.batchFlow.progress.value).toBeNull();
    expect(store.batchFlow.exportReport.value).toMatchObject({
      totalRequested: many.length,
      exportedCount: many.length - 2,
      failedCount: 2,
      totalBytes: 1000 * many.length,
    });
    // Every chunk's failures are kept, each with its photo and reason, in order.
    expect(store.batchFlow.exportReport.value?.failures).toEqual([
      { path: many[0].path, error: "Export error: No space left on device" },
      { path: many[EXPORT_CHUNK].path, error: "Export error: No space left on device" },
    ]);
  });

  it("stops at a failing chunk and says why", async () => {
    const bridge = new FakeBridge().on("batch_sync_session_edits", () => {
      throw new Error("Recipe 'gone' not found");
    });
    bridge.on("open_session_folder", () => scan);
    const store = new StudioStore({ bridge });
    store.sessionFolder.value = scan;
    store.batchFlow.recipeId.value = "gone";
    await store.batchFlow.sync();
    expect(bridge.callsOf("batch_sync_session_edits")[0].args).toMatchObject({
      recipeId: "gone",
      intensityPct: 100,
    });
    expect(store.batchFlow.error.value).toContain("Recipe 'gone' not found");
    expect(store.batchFlow.progress.value).toBeNull();
    expect(store.batchFlow.syncReport.value).toBeNull();
  });
});

describe("tethered capture", () => {
  it("polls every 1.5 s while active, opens the newest shot and ignores a failed poll", async () => {
    vi.useFakeTimers();
    try {
      const polls: (string[] | Error)[] = [
        [],
        new Error("Lock"),
        ["/live/IMG_1.CR3", "/live/IMG_2.CR3"],
      ];
      const bridge = new FakeBridge()
        .on("tether_start_session", (a) => ({
          watchFolder: a.watchFolder,
          autoRecipeId: a.autoRecipeId,
          overlayGuide: a.overlayGuide,
          active: true,
          shotsCaptured: 0,
        }))
        .on("tether_poll_captures", () => {
          const next = polls.shift() ?? [];
          if (next instanceof Error) throw next;
          return next;
        })
        .on("tether_stop_session", () => null)
        .on("open_image_file", (a) => ({ meta: { sourcePath: a.path } }))
        .on("open_session_folder", () => ({ folderPath: "/live", items: [] }));
      const store = new StudioStore({ bridge });
      store.sessionFolder.value = record("SessionFolderScan", { folderPath: "/live" });
      await store.tether.start();
      expect(bridge.callsOf("tether_start_session")[0].args).toEqual({
        watchFolder: "/live",
        autoRecipeId: null,
        overlayGuide: "thirds",
      });
      for (let i = 0; i < 3; i++) await vi.advanceTimersByTimeAsync(TETHER_POLL_MS);
      expect(bridge.callsOf("tether_poll_captures")).toHaveLength(3);
      expect(store.tether.shots.value).toBe(2);
      expect(bridge.callsOf("open_image_file").map((c) => c.args.path)).toEqual([
        "/live/IMG_2.CR3",
      ]);
      expect(bridge.callsOf("open_session_folder")).toHaveLength(1);
      await store.tether.stop();
      await vi.advanceTimersByTimeAsync(TETHER_POLL_MS * 3);
      expect(bridge.callsOf("tether_poll_captures")).toHaveLength(3);
    } finally {
      vi.useRealTimers();
    }
  });
});
