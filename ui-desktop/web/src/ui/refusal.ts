// A refusal as a toast shows it: one short sentence, with the whole message (the decoder's words,
// the path, the reason from deeper down) kept behind a disclosure.
export interface Refusal {
  summary: string;
  // The whole message, when the summary leaves part of it out.
  detail: string | null;
}

// The longest message a toast shows as it is.
const SHORT = 120;

export function splitRefusal(text: string): Refusal {
  const whole = text.trim();
  const first = whole.split(/\r?\n/)[0].trim();
  if (first === whole && whole.length <= SHORT) return { summary: whole, detail: null };
  // "Could not open image: PSD decode failed: … /path" → "Could not open image."
  const colon = first.indexOf(": ");
  if (colon > 0 && colon <= SHORT)
    return { summary: sentence(first.slice(0, colon)), detail: whole };
  const stop = first.search(/[.!?]\s/);
  if (stop > 0 && stop < SHORT) return { summary: first.slice(0, stop + 1), detail: whole };
  if (first.length <= SHORT) return { summary: first, detail: whole };
  const cut = first.lastIndexOf(" ", SHORT);
  return { summary: `${first.slice(0, cut > 0 ? cut : SHORT)}…`, detail: whole };
}

const sentence = (text: string) => (/[.!?…]$/.test(text) ? text : `${text}.`);
