// Timings of the road one preview reply takes from the socket to the screen: when the socket's
// worker had the reply, parsed it and handed it over, when the page had it, when the frame was
// stored, and when its after picture was decoded, swapped in and painted. Nothing is kept unless
// the page asks for it by setting `__zavrenFrameTrace` to an array before the interface starts
// (the browser benchmark does); otherwise each mark is one property read.
//
// Marks up to the page's receipt carry the reply's command id; the later ones carry the key of the
// after picture (`pictureKey`), which the "page" mark carries too, so the two halves join.

export interface TraceMark {
  stage: string;
  at: number;
  id?: number;
  key?: string;
  // The length of the reply's text ("received").
  size?: number;
}

type Traced = { __zavrenFrameTrace?: TraceMark[] };

export function tracing(): boolean {
  return Array.isArray((globalThis as Traced).__zavrenFrameTrace);
}

// `at` in the page's own clock (performance.now()).
export function traceMark(stage: string, mark: Omit<TraceMark, "stage" | "at">, at?: number): void {
  const trace = (globalThis as Traced).__zavrenFrameTrace;
  if (Array.isArray(trace)) trace.push({ stage, at: at ?? performance.now(), ...mark });
}

// A time on the shared clock, comparable between the worker and the page.
export function sharedNow(): number {
  return performance.timeOrigin + performance.now();
}

// A shared-clock time in the page's own clock.
export function fromShared(at: number): number {
  return at - performance.timeOrigin;
}
