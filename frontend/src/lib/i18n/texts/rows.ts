// Each row: the zh-CN key, then its English, Japanese and Korean texts.
export type Rows = Record<string, readonly [en: string, ja: string, ko: string]>;

export type Tables = { readonly en: Record<string, string>; readonly ja: Record<string, string>; readonly ko: Record<string, string> };

// The rows as one lookup table per language; a later row of the same key
// would win, so each key is written once (the text tests check it).
export function tablesOf(rows: readonly Rows[]): Tables {
  const table = (column: 0 | 1 | 2) => {
    const out: Record<string, string> = {};
    for (const part of rows) for (const [key, texts] of Object.entries(part)) out[key] = texts[column];
    return out;
  };
  return { en: table(0), ja: table(1), ko: table(2) };
}
