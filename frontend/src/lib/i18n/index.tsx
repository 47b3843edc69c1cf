import { createContext, useContext, useEffect, useMemo, type ReactNode } from "react";
import { MESSAGE_PATTERNS } from "./patterns";
import { TABLES } from "./texts";

// Every text of the page is written in its zh-CN wording; that wording is
// the key of the English, Japanese and Korean tables.
export type Language = "zh-CN" | "en" | "ja" | "ko";
export const LANGUAGES: readonly Language[] = ["zh-CN", "en", "ja", "ko"];
export const PRODUCT_NAME = "Quorvane";

export { TABLES };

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

export function translate(language: Language, key: string, ...args: unknown[]): string {
  const template = language === "zh-CN" ? key : (TABLES[language][key] ?? key);
  return fill(template, args);
}

let reverseIndex: Map<string, string> | undefined;

// Every translation to its key; a text shared by several keys keeps the
// first one met (English, then Japanese, then Korean, each in table order).
function keyOfTranslation(text: string): string | undefined {
  if (!reverseIndex) {
    reverseIndex = new Map();
    for (const table of [TABLES.en, TABLES.ja, TABLES.ko])
      for (const [key, value] of Object.entries(table)) if (!reverseIndex.has(value)) reverseIndex.set(value, key);
  }
  return reverseIndex.get(text);
}

// A back-end message (or a stored page key) in the display language.
export function diagnose(language: Language, message: string): string {
  if (Object.hasOwn(TABLES.en, message)) return translate(language, message);
  const key = keyOfTranslation(message);
  if (key !== undefined) return translate(language, key);
  for (const { pattern, template } of MESSAGE_PATTERNS) {
    const m = pattern.exec(message);
    if (m) return translate(language, template, ...m.slice(1).map((part) => diagnose(language, part)));
  }
  return message;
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

export type Translate = (key: string, ...args: unknown[]) => string;

export interface Texts {
  language: Language;
  t: Translate;
  diagnostic: (message: string) => string;
}

function textsFor(language: Language): Texts {
  return {
    language,
    t: (key, ...args) => translate(language, key, ...args),
    diagnostic: (message) => diagnose(language, message),
  };
}

const TextsContext = createContext<Texts>(textsFor("en"));

export function LanguageProvider({ language, children }: { language: Language; children: ReactNode }) {
  const texts = useMemo(() => textsFor(language), [language]);
  useEffect(() => {
    document.documentElement.lang = language;
    document.title = translate(language, PRODUCT_NAME);
  }, [language]);
  return <TextsContext.Provider value={texts}>{children}</TextsContext.Provider>;
}

export function useTexts(): Texts {
  return useContext(TextsContext);
}
