import { describe, expect, it } from "vitest";
import { StudioStore } from "../src/store/store";
import { defaultAdjustments } from "../src/store/adjustments";
import {
  CHAT_PROGRESS_EVENT,
  LLM_PROGRESS_EVENT,
  mergeProgress,
  pillPercent,
  styleLearned,
  type ChatLlmStatus,
  type ChatStudioReply,
  type TurnProgress,
} from "../src/store/chatFlow";
import { FakeBridge, deferred, flush, frameFor } from "./fakeBridge";
import { record } from "./records";

function timeline(cursor: number) {
  return record("TimelineState", { cursor, total: cursor, canUndo: cursor > 0 });
}

function reply(extra: Partial<ChatStudioReply> = {}): ChatStudioReply {
  return {
    reply: "Done! I applied: brighter.",
    engineUsed: "studio_brain",
    appliedActions: ["Exposure +0.4"],
    diagnosticNotes: [],
    offersBackdropPicker: false,
    suggestsGenAi: false,
    suggestsInstallLlm: false,
    undoToStep: 2,
    frame: null,
    analysis: null,
    timelineState: timeline(3),
    undoToStepId: null,
    ...extra,
  };
}

function status(extra: Partial<ChatLlmStatus> = {}): ChatLlmStatus {
  return {
    runtimeInstalled: false,
    serverRunning: false,
    activeModelId: null,
    activeModelName: null,
    backendLabel: "Instant Studio Brain (Optional Local LLM Available)",
    gpuVramMb: 0,
    recommendedModelId: "qwen25_3b",
    modelsDir: "/tmp/zavren_chat_llm",
    models: [],
    styleMemory: record("UserStyleMemoryProfile", { enabled: true }),
    ...extra,
  };
}

// A store with a photo open, talking to a stand-in studio.
function openStore(bridge = new FakeBridge()) {
  bridge
    .on("chat_get_status", () => status())
    .on("layers_get_state", () => ({ layers: [] }))
    .on("timeline_get_state", () => timeline(0));
  const store = new StudioStore({ bridge, now: () => 1000 });
  store.frame.value = frameFor("a");
  return { store, bridge, chat: store.chat };
}

describe("sending a message", () => {
  it("sends the trimmed text, the language and the eight messages before it, and applies the reply", async () => {
    const brighter = { ...defaultAdjustments(), exposure: 0.4 };
    const { store, bridge, chat } = openStore();
    bridge.on("chat_studio_send_message", () =>
      reply({
        frame: frameFor("a", { adjustments: brighter, afterDataUrl: "data:image/jpeg;base64,NEW" }),
      }),
    );
    store.language.value = "es";
    chat.messages.value = Array.from({ length: 10 }, (_, i) => ({
      id: `m${i}`,
      role: i % 2 ? "assistant" : "user",
      content: `t${i}`,
    }));
    await chat.send("  más luz \n");
    const args = bridge.callsOf("chat_studio_send_message")[0].args as {
      request: { message: string; language: string; history: unknown[] };
    };
    expect(args.request.message).toBe("más luz");
    expect(args.request.language).toBe("es");
    expect(args.request.history).toEqual(
      Array.from({ length: 8 }, (_, i) => ({
        role: (i + 2) % 2 ? "assistant" : "user",
        content: `t${i + 2}`,
      })),
    );
    const [user, answer] = chat.messages.value.slice(-2);
    expect(user.id).toMatch(/^u-1000-[0-9a-z]{4}$/);
    expect(user.content).toBe("más luz");
    expect(answer.id).toMatch(/^a-1000-/);
    expect(answer).toMatchObject({
      role: "assistant",
      engine: "studio_brain",
      appliedActions: ["Exposure +0.4"],
      undoToStep: 2,
    });
    // The frame the answer carries is the photo as it now stands, sliders included.
    expect(store.frame.value?.afterDataUrl).toBe("data:image/jpeg;base64,NEW");
    expect(store.adjustments.value.exposure).toBe(0.4);
    expect(store.timeline.value?.cursor).toBe(3);
    await flush();
    expect(bridge.callsOf("layers_get_state")).toHaveLength(1);
    expect(bridge.callsOf("chat_get_status")).toHaveLength(1);
    expect(chat.sending.value).toBe(false);
    expect(chat.progress.value).toBeNull();
  });

  it("sends nothing for an empty message or while a turn runs", async () => {
    const { bridge, chat } = openStore();
    const pending = deferred<ChatStudioReply>();
    bridge.on("chat_studio_send_message", () => pending.promise);
    expect(await chat.send("   ")).toBe(false);
    const first = chat.send("warmer");
    expect(chat.sending.value).toBe(true);
    expect(await chat.send("cooler")).toBe(false);
    expect(bridge.callsOf("chat_studio_send_message")).toHaveLength(1);
    pending.resolve(reply());
    await first;
    expect(chat.messages.value.map((m) => m.role)).toEqual(["user", "assistant"]);
  });

  it("shows the thinking step at 4 % until the studio reports, and keeps an error as the answer", async () => {
    const { store, bridge, chat } = openStore();
    const pending = deferred<ChatStudioReply>();
    bridge.on("chat_studio_send_message", () => pending.promise);
    store.language.value = "pl";
    const turn = chat.send("cieplej");
    expect(chat.progress.value).toEqual({
      percent: 4,
      stepLabel: store.t("chat.thinkingLabel"),
      completedSteps: [],
      stepIndex: 0,
      totalSteps: 1,
    });
    pending.reject(new Error("Lock"));
    await turn;
    const last = chat.messages.value.at(-1)!;
    expect(last).toMatchObject({ role: "assistant", content: "Lock", error: true });
    expect(last.id).toBe("e-1000");
    expect(store.frame.value?.afterDataUrl).toBe("data:image/jpeg;base64,a");
    expect(chat.sending.value).toBe(false);
  });

  it("leaves the picture of a photo opened while the turn ran alone", async () => {
    const { store, bridge, chat } = openStore();
    const pending = deferred<ChatStudioReply>();
    bridge
      .on("chat_studio_send_message", () => pending.promise)
      .on("open_image_file", () => frameFor("b"));
    const turn = chat.send("brighter");
    await store.openImagePath("/photos/b.jpg");
    pending.resolve(
      reply({ frame: frameFor("a", { afterDataUrl: "data:image/jpeg;base64,LATE" }) }),
    );
    await turn;
    expect(store.frame.value?.meta.id).toBe("b");
    expect(store.timeline.value?.cursor).not.toBe(3);
  });

  it("starts a new conversation when another photo opens", async () => {
    const { store, bridge, chat } = openStore();
    bridge.on("chat_studio_send_message", () => reply()).on("open_image_file", () => frameFor("b"));
    await chat.send("brighter");
    expect(chat.messages.value).toHaveLength(2);
    await store.openImagePath("/photos/b.jpg");
    expect(chat.messages.value).toEqual([]);
  });
});

describe("turn progress", () => {
  const start: TurnProgress = {
    percent: 4,
    stepLabel: "Thinking…",
    completedSteps: [],
    stepIndex: 0,
    totalSteps: 1,
  };
  const cases: {
    name: string;
    events: Parameters<typeof mergeProgress>[1][];
    expected: Partial<TurnProgress>;
  }[] = [
    {
      name: "takes the label and position of the latest event",
      events: [
        {
          percent: 8,
          stepLabel: "Analyzing photo and active layers...",
          completedStep: null,
          stepIndex: 0,
          totalSteps: 1,
        },
      ],
      expected: {
        percent: 8,
        stepLabel: "Analyzing photo and active layers...",
        stepIndex: 0,
        totalSteps: 1,
        completedSteps: [],
      },
    },
    {
      name: "never lowers the percentage",
      events: [
        {
          percent: 78,
          stepLabel: "Applying GPU develop adjustments...",
          completedStep: null,
          stepIndex: 2,
          totalSteps: 2,
        },
        { percent: 42, stepLabel: "late", completedStep: null, stepIndex: 1, totalSteps: 2 },
      ],
      expected: { percent: 78, stepLabel: "late", stepIndex: 1 },
    },
    {
      name: "gathers finished steps once each",
      events: [
        {
          percent: 24,
          stepLabel: "Consulting Qwen...",
          completedStep: "Photo analyzed",
          stepIndex: 0,
          totalSteps: 1,
        },
        {
          percent: 34,
          stepLabel: "Running 2 edit step(s) on photo...",
          completedStep: "Edit plan ready",
          stepIndex: 0,
          totalSteps: 2,
        },
        {
          percent: 60,
          stepLabel: "x",
          completedStep: "Photo analyzed",
          stepIndex: 1,
          totalSteps: 2,
        },
      ],
      expected: {
        percent: 60,
        completedSteps: ["Photo analyzed", "Edit plan ready"],
        totalSteps: 2,
      },
    },
    {
      name: "keeps a percentage past 100 at 100",
      events: [
        { percent: 140, stepLabel: "Complete!", completedStep: null, stepIndex: 1, totalSteps: 1 },
      ],
      expected: { percent: 100 },
    },
  ];
  for (const c of cases) {
    it(c.name, () => {
      const merged = c.events.reduce<TurnProgress>((p, e) => mergeProgress(p, e), start);
      expect(merged).toMatchObject(c.expected);
    });
  }

  it("follows the studio's events only while this window's turn runs", async () => {
    const { bridge, chat } = openStore();
    const off = chat.listen();
    bridge.emit(CHAT_PROGRESS_EVENT, {
      percent: 50,
      stepLabel: "other window",
      stepIndex: 0,
      totalSteps: 1,
    });
    expect(chat.progress.value).toBeNull();
    const pending = deferred<ChatStudioReply>();
    bridge.on("chat_studio_send_message", () => pending.promise);
    const turn = chat.send("brighter");
    bridge.emit(CHAT_PROGRESS_EVENT, {
      percent: 8,
      stepLabel: "Analyzing photo and active layers...",
      completedStep: null,
      stepIndex: 0,
      totalSteps: 1,
    });
    expect(chat.progress.value?.stepLabel).toBe("Analyzing photo and active layers...");
    off();
    bridge.emit(CHAT_PROGRESS_EVENT, {
      percent: 96,
      stepLabel: "unheard",
      stepIndex: 1,
      totalSteps: 1,
    });
    expect(chat.progress.value?.percent).toBe(8);
    pending.resolve(reply());
    await turn;
  });

  it("shows the pill's percentage between 4 and 100", () => {
    expect([0, 3.6, 50.4, 130].map(pillPercent)).toEqual([4, 4, 50, 100]);
  });
});

describe("undoing a turn", () => {
  async function afterTwoTurns() {
    const setup = openStore();
    let n = 0;
    setup.bridge.on("chat_studio_send_message", () =>
      n++ === 0
        ? reply({ undoToStep: 2, appliedActions: ["Skin smooth 40"] })
        : reply({ undoToStep: 3, appliedActions: ["Vignette -20"] }),
    );
    await setup.chat.send("smooth skin");
    await setup.chat.send("add vignette");
    return setup;
  }

  it("jumps the timeline back to the turn's step, marks it and later turns undone, then reports the turn's edits", async () => {
    const { store, bridge, chat } = await afterTwoTurns();
    bridge.on("timeline_jump_to", () => ({
      ...timeline(2),
      renderedFrame: frameFor("a", { afterDataUrl: "data:image/jpeg;base64,BACK" }),
    }));
    bridge.on("chat_record_turn_undo", () =>
      status({
        styleMemory: record("UserStyleMemoryProfile", {
          enabled: true,
          aiUndoneCount: 1,
          dislikedActions: ["Skin smooth 40"],
        }),
      }),
    );
    const first = chat.messages.value[1];
    await chat.undoTurn(first.id);
    const order = bridge.calls
      .map((c) => c.cmd)
      .filter((c) => c === "timeline_jump_to" || c === "chat_record_turn_undo");
    expect(order).toEqual(["timeline_jump_to", "chat_record_turn_undo"]);
    expect(bridge.callsOf("timeline_jump_to")[0].args).toEqual({ index: 2 });
    expect(bridge.callsOf("chat_record_turn_undo")[0].args).toEqual({
      undoneActions: ["Skin smooth 40"],
    });
    expect(store.frame.value?.afterDataUrl).toBe("data:image/jpeg;base64,BACK");
    expect(
      chat.messages.value.filter((m) => m.role === "assistant").map((m) => !!m.undone),
    ).toEqual([true, true]);
    expect(chat.status.value?.styleMemory.aiUndoneCount).toBe(1);
    // Undone once is undone: a second click sends nothing.
    await chat.undoTurn(first.id);
    expect(bridge.callsOf("timeline_jump_to")).toHaveLength(1);
  });

  it("goes back to the turn's step by its id, and says so without jumping once that step has left the timeline", async () => {
    const { store, bridge, chat } = openStore();
    const step = (id: string, index: number) => ({
      id,
      index,
      label: id,
      category: "develop",
      enabled: true,
      active: true,
    });
    const sendWith = (undoToStep: number, undoToStepId: string) => {
      bridge.on("chat_studio_send_message", () =>
        reply({
          undoToStep,
          undoToStepId,
          timelineState: {
            ...timeline(3),
            steps: [step("op-a", 0), step("op-b", 1), step("op-c", 2)],
          },
        }),
      );
      return chat.send("brighten");
    };
    bridge.on("timeline_jump_to", () => timeline(1));
    bridge.on("chat_record_turn_undo", () => status());
    await sendWith(2, "op-b");
    await chat.undoTurn(chat.messages.value[1].id);
    expect(bridge.callsOf("timeline_jump_to")[0].args).toEqual({ index: 2, opId: "op-b" });
    expect(chat.messages.value[1].undone).toBe(true);

    // 160 later steps on, the timeline no longer holds the step before the next turn.
    await sendWith(3, "op-c");
    store.timeline.value = { ...timeline(160), steps: [step("op-z", 0)] };
    await chat.undoTurn(chat.messages.value[3].id);
    expect(bridge.callsOf("timeline_jump_to")).toHaveLength(1);
    expect(chat.messages.value[3].undone).toBeFalsy();
    expect(store.errorMessage.value).toBe(store.t("chat.undoStepGone"));
    expect(store.errorMessage.value).toContain("160");
  });

  it("marks nothing and reports nothing when the jump fails", async () => {
    const { store, bridge, chat } = await afterTwoTurns();
    bridge.on("timeline_jump_to", () => {
      throw new Error("Timeline lock");
    });
    bridge.on("chat_record_turn_undo", () => status());
    await chat.undoTurn(chat.messages.value[3].id);
    expect(chat.messages.value.some((m) => m.undone)).toBe(false);
    expect(bridge.callsOf("chat_record_turn_undo")).toHaveLength(0);
    expect(store.errorMessage.value).toBe("Timeline lock");
    expect(chat.undoing.value).toBeNull();
  });

  it("reports nothing for a turn that applied no edit, and offers nothing without a step", async () => {
    const { bridge, chat } = openStore();
    bridge.on("chat_studio_send_message", () => reply({ appliedActions: [], undoToStep: 1 }));
    bridge.on("timeline_jump_to", () => timeline(1));
    await chat.send("rotate the photo");
    await chat.undoTurn(chat.messages.value[1].id);
    expect(chat.messages.value[1].undone).toBe(true);
    expect(bridge.callsOf("chat_record_turn_undo")).toHaveLength(0);

    bridge.on("chat_studio_send_message", () => reply({ undoToStep: null }));
    await chat.send("hello");
    await chat.undoTurn(chat.messages.value[3].id);
    expect(bridge.callsOf("timeline_jump_to")).toHaveLength(1);
  });
});

describe("the model drawer", () => {
  it("installs a model, following its download, and keeps a failure in the drawer", async () => {
    const { store, bridge, chat } = openStore();
    const pending = deferred<ChatLlmStatus>();
    bridge.on("chat_install_model", () => pending.promise);
    const off = chat.listen();
    const install = chat.installModel("qwen25_3b");
    expect(chat.installing.value).toBe("qwen25_3b");
    bridge.emit(LLM_PROGRESS_EVENT, {
      modelId: "qwen25_3b",
      stage: "runtime",
      downloadedMb: 1,
      totalMb: 2,
      percent: 50,
    });
    expect(chat.download.value).toMatchObject({ stage: "runtime", percent: 50 });
    // One install at a time.
    await chat.installModel("qwen25_7b");
    expect(bridge.callsOf("chat_install_model")).toHaveLength(1);
    pending.resolve(
      status({ runtimeInstalled: true, backendLabel: "Local LLM Ready (Auto-Starts on Chat)" }),
    );
    await install;
    expect(chat.status.value?.backendLabel).toBe("Local LLM Ready (Auto-Starts on Chat)");
    expect(chat.installing.value).toBeNull();
    expect(chat.download.value).toBeNull();

    bridge.on("chat_install_model", () => {
      throw new Error("Unknown chat LLM model id: custom_gguf");
    });
    await chat.installModel("custom_gguf");
    expect(chat.installError.value).toBe("Unknown chat LLM model id: custom_gguf");
    expect(chat.importFailed.value).toBe(false);
    expect(store.errorMessage.value).toBeNull();
    expect(chat.status.value?.runtimeInstalled).toBe(true);
    off();
  });

  it("imports the GGUF file at the typed path, and nothing when the field is cancelled", async () => {
    const { store, bridge, chat } = openStore();
    bridge.on("chat_import_gguf", () => status({ runtimeInstalled: true }));
    let importing = chat.importGguf();
    await flush();
    expect(store.paths.request.value?.filters?.[0].extensions).toEqual(["gguf"]);
    store.paths.answer("  /models/my model.gguf ");
    await importing;
    expect(bridge.callsOf("chat_import_gguf")[0].args).toEqual({
      sourcePath: "/models/my model.gguf",
    });
    expect(chat.status.value?.runtimeInstalled).toBe(true);

    importing = chat.importGguf();
    await flush();
    store.paths.answer(null);
    await importing;
    expect(bridge.callsOf("chat_import_gguf")).toHaveLength(1);

    // A refused file is told as a failed import, in the drawer, not the toast.
    bridge.on("chat_import_gguf", () => {
      throw new Error("Failed importing GGUF model: not a GGUF model file");
    });
    importing = chat.importGguf();
    await flush();
    store.paths.answer("/models/notes.gguf");
    await importing;
    expect(chat.installError.value).toBe("Failed importing GGUF model: not a GGUF model file");
    expect(chat.importFailed.value).toBe(true);
    expect(store.errorMessage.value).toBeNull();
  });

  it("switches and resets the style memory, showing the studio's answer", async () => {
    const { store, bridge, chat } = openStore();
    const off = { ...status().styleMemory, enabled: false };
    bridge.on("chat_set_style_memory_enabled", () => status({ styleMemory: off }));
    bridge.on("chat_reset_style_memory", () => {
      throw new Error("DB lock poisoned");
    });
    await chat.setStyleMemoryEnabled(false);
    expect(bridge.callsOf("chat_set_style_memory_enabled")[0].args).toEqual({ enabled: false });
    expect(chat.status.value?.styleMemory.enabled).toBe(false);
    await chat.resetStyleMemory();
    expect(store.errorMessage.value).toBe("DB lock poisoned");
    expect(chat.status.value?.styleMemory.enabled).toBe(false);
    expect(chat.styleBusy.value).toBe(false);
  });

  it("tells a learned style from an empty one", () => {
    const empty = status().styleMemory;
    expect(styleLearned(empty)).toBe(false);
    expect(styleLearned({ ...empty, aiUndoneCount: 1 })).toBe(true);
    expect(styleLearned(null)).toBe(false);
  });
});
