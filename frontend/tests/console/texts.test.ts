import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { MODE_TEXTS, RISK_TAG_TEXTS } from "../../src/lib/approval-labels";
import { APPROVAL } from "../../src/lib/i18n/texts/approval";
import { CONSOLE } from "../../src/lib/i18n/texts/console";
import { PAGE_ROWS } from "../../src/lib/i18n/texts";
import { TABLES } from "../../../console/src/texts";

// The console's texts come from one source with the page's: its own rows
// say only what the page does not, and every text it shows is a key.
describe("the console's texts", () => {
  const dir = join(__dirname, "../../../console/src");
  const literals = new Set<string>();
  for (const f of readdirSync(dir))
    for (const m of readFileSync(join(dir, f), "utf8").matchAll(/"((?:[^"\\]|\\.)*)"/g)) {
      const text = JSON.parse(`"${m[1]}"`) as string;
      // Every text the console shows is written in its zh-CN wording.
      if (/[\u3000-\u9fff\uff00-\uffef]/.test(text)) literals.add(text);
    }

  it("are all keys of its tables", () => {
    expect(literals.size).toBeGreaterThan(0);
    expect([...literals].filter((k) => !Object.hasOwn(TABLES.en, k))).toEqual([]);
    const labels = [...Object.values(RISK_TAG_TEXTS), ...Object.values(MODE_TEXTS)];
    expect(labels.filter((k) => !Object.hasOwn(APPROVAL, k))).toEqual([]);
  });

  it("never restate a page text in the console's own rows", () => {
    const pageKeys = new Set(PAGE_ROWS.flatMap((rows) => Object.keys(rows)));
    expect(PAGE_ROWS).toContain(APPROVAL);
    expect(Object.keys(CONSOLE).filter((k) => pageKeys.has(k))).toEqual([]);
  });

  it("keep each translation's places and ASCII brackets in English", () => {
    const places = (text: string) => [...text.matchAll(/\{(\d+)\}/g)].map((m) => m[1]).sort().join(",");
    const wrong = Object.entries({ ...APPROVAL, ...CONSOLE }).filter(
      ([k, v]) => v.some((text) => !text || places(text) !== places(k)) || /[（）]/.test(v[0]),
    );
    expect(wrong).toEqual([]);
  });
});
