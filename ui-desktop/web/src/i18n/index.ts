import { en } from "./en";
import { es } from "./es";
import { pl } from "./pl";
import { lookup, type Dictionary } from "./lookup";
import type { Language } from "../store/types";

export const DICTIONARIES: Record<Language, Dictionary> = { en, es, pl };

export function translate(language: string, key: string): string {
  return lookup(DICTIONARIES, language, key);
}

export { LANGUAGES, isLanguage, lookup } from "./lookup";
