// Whole records for the tests: the studio's defaults (the settings module) with the members a
// test cares about.
import { defaultOf, type DefaultedRecord, type Defaulted } from "../src/generated/settings";

// The record `name` with `members` over its defaults; nested records are given whole.
export function record<N extends DefaultedRecord>(
  name: N,
  members: Partial<Defaulted[N]> = {},
): Defaulted[N] {
  return { ...defaultOf(name), ...members };
}
