import type { Language } from "../store/types";

export type Dictionary = Record<string, Record<string, string>>;

export const LANGUAGES: readonly Language[] = ["en", "es", "pl"];

export function isLanguage(code: unknown): code is Language {
  return code === "en" || code === "es" || code === "pl";
}

function follow(dict: Dictionary, parts: string[]): string | undefined {
  let node: unknown = dict;
  for (const part of parts) {
    if (
      node === null ||
      typeof node !== "object" ||
      !Object.prototype.hasOwnProperty.call(node, part)
    )
      return undefined;
    node = (node as Record<string, unknown>)[part];
  }
  return typeof node === "string" ? node : undefined;
}

// The text of a dotted key in the given language; English when that language lacks it; the key
// itself when English lacks it too (a key naming a whole section is no text either).
export function lookup(
  dictionaries: Record<Language, Dictionary>,
  language: string,
  key: string,
): string {
  const parts = key.split(".");
  const dict = isLanguage(language) ? dictionaries[language] : dictionaries.en;
  return follow(dict, parts) ?? follow(dictionaries.en, parts) ?? key;
}
