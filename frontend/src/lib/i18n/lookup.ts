// Language codes, detection, place filling and the lookup: what the page
// and the approval console both use, each over its own tables, free of
// React.
import type { Tables } from "./texts/rows";

export type Language = "zh-CN" | "en" | "ja" | "ko";
export const LANGUAGES: readonly Language[] = ["zh-CN", "en", "ja", "ko"];
export const PRODUCT_NAME = "Quorvane";

export function isLanguage(value: unknown): value is Language {
  return typeof value === "string" && (LANGUAGES as readonly string[]).includes(value);
}

// {0}, {1}, ... filled in order; a place whose value is missing, undefined
// or null stays as written. Named slots such as {magicdns} are left alone.
export function fill(template: string, args: readonly unknown[]): string {
  if (args.length === 0) return template;
  return template.replace(/\{(\d+)\}/g, (whole, index: string) => {
    const value = args[Number(index)];
    return value === undefined || value === null ? whole : String(value);
  });
}

// A key is its zh-CN wording, or, where that wording has more than one
// meaning in another language (关闭 is both "Close" and "Off"), the wording
// with the meaning after a bar: "关闭|action", "关闭|state". Such wordings
// are never keys on their own.
const CONTEXT = /\|[a-z]+$/;

export function sourceText(key: string): string {
  return key.replace(CONTEXT, "");
}

// A key's text in the language (zh-CN is the key's wording; a key the
// tables lack shows its wording), its places filled.
export function translateFrom(tables: Tables, language: Language, key: string, ...args: unknown[]): string {
  const template = language === "zh-CN" ? sourceText(key) : (tables[language][key] ?? sourceText(key));
  return fill(template, args);
}

function browserLanguages(): readonly string[] | undefined {
  if (typeof navigator === "undefined") return undefined;
  if (navigator.languages) return navigator.languages;
  return navigator.language ? [navigator.language] : [];
}

// The first preferred language that maps onto one of the four; English
// when none does or outside a browser.
export function detectLanguage(preferred: readonly string[] | undefined = browserLanguages()): Language {
  if (!preferred) return "en";
  for (const raw of preferred) {
    const base = raw.trim().split(/[.@]/)[0].split(/[-_]/)[0].toLowerCase();
    if (["zh", "zho", "chi"].includes(base)) return "zh-CN";
    if (["ja", "jpn"].includes(base)) return "ja";
    if (["ko", "kor"].includes(base)) return "ko";
    if (["en", "eng", "c", "posix"].includes(base)) return "en";
  }
  return "en";
}

