// The AI tools of an edit that run without their model, as the frames name them, and the ones an
// answer tells: the reply to a typed or chat edit names what that edit brought.
import type { ModelNotice, PreviewFrame } from "./types";

// The settings member each tool reads; a placed backdrop or sky lives in the layers instead.
const TOOL_SECTIONS: Record<string, string> = {
  skinRetouch: "aiPortrait",
  glassesGlare: "aiPortrait",
  aiDenoise: "aiScene",
  depthBokeh: "aiScene",
};

/**
 * The notices an answer brings to the one edit it made: those of tools that had none before, or
 * whose settings the edit changed. A backdrop placed earlier is not told again with every reply.
 */
export function replyNotices(
  before: PreviewFrame | null | undefined,
  after: PreviewFrame | null | undefined,
): ModelNotice[] {
  const had = new Set((before?.modelNotices ?? []).map((n) => n.tool));
  const member = (frame: PreviewFrame | null | undefined, name: string) =>
    JSON.stringify((frame?.adjustments as Record<string, unknown> | undefined)?.[name] ?? null);
  return (after?.modelNotices ?? []).filter((n) => {
    if (!had.has(n.tool) || before?.meta?.id !== after?.meta?.id) return true;
    const section = TOOL_SECTIONS[n.tool];
    return section != null && member(before, section) !== member(after, section);
  });
}
