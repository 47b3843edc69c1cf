import { CORE } from "./core";
import { PAGES_A } from "./pages-a";
import { PAGES_B } from "./pages-b";
import { PAGES_C } from "./pages-c";
import { GUIDE } from "./guide";
import { ABOUT } from "./about";

// Each row: the zh-CN key, then its English, Japanese and Korean texts.
export type Rows = Record<string, readonly [en: string, ja: string, ko: string]>;

const ROWS: readonly Rows[] = [CORE, PAGES_A, PAGES_B, PAGES_C, GUIDE, ABOUT];

function table(column: 0 | 1 | 2): Record<string, string> {
  const out: Record<string, string> = {};
  for (const rows of ROWS) for (const [key, texts] of Object.entries(rows)) out[key] = texts[column];
  return out;
}

export const TABLES = { en: table(0), ja: table(1), ko: table(2) } as const;
