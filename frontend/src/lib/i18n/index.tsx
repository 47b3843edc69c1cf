import { createContext, useContext, useEffect, useMemo, type ReactNode } from "react";
import { MESSAGE_PATTERNS } from "./patterns";
import { TABLES } from "./texts";
import { PRODUCT_NAME, translateFrom, type Language } from "./lookup";

// Every text of the page is written in its zh-CN wording; that wording
// (with its meaning, "关闭|state", where it has two) is the key of the
// English, Japanese and Korean tables.
export { TABLES };
export { detectLanguage, fill, isLanguage, LANGUAGES, PRODUCT_NAME, type Language } from "./lookup";

export function translate(language: Language, key: string, ...args: unknown[]): string {
  return translateFrom(TABLES, language, key, ...args);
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
