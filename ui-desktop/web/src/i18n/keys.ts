import type { en } from "./en";

// The dotted keys of the English dictionary ("section.key"), which every language follows: a key
// the dictionary lacks is a type error.
type Keys<T> = {
  [K in keyof T & string]: T[K] extends string ? K : `${K}.${Keys<T[K]>}`;
}[keyof T & string];

export type TextKey = Keys<typeof en>;
