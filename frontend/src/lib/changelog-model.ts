// The change log's shape as the program writes it: "## [version] - date"
// entries, "### " sections, "- " bullets with two-space indented children.
export interface ChangelogItem {
  text: string;
  children: string[];
}
export interface ChangelogSection {
  title: string;
  items: ChangelogItem[];
}
export interface ChangelogEntry {
  version: string;
  date: string | null;
  sections: ChangelogSection[];
}

const VERSION_LINE = /^##\s+\[([^\]]+)\](?:\s*[-–—]\s*(.+?))?\s*$/;
const UNRELEASED = ["未发布", "未公開", "未リリース", "未發布", "미출시", "미배포"];

function unreleased(version: string): boolean {
  const v = version.trim();
  return v.toLowerCase() === "unreleased" || UNRELEASED.includes(v);
}

// Lines of one entry become its sections.
export function parseSections(lines: readonly string[]): ChangelogSection[] {
  const sections: ChangelogSection[] = [];
  let current: ChangelogSection | undefined;
  const open = (title: string) => {
    current = { title, items: [] };
    sections.push(current);
    return current;
  };
  for (const line of lines) {
    const trimmed = line.trim();
    if (trimmed === "") continue;
    if (trimmed.startsWith("### ")) {
      open(trimmed.slice(4).trim());
      continue;
    }
    const bullet = /^(\s*)- (.*)$/.exec(line);
    const section = current ?? open("");
    if (bullet) {
      const last = section.items[section.items.length - 1];
      if (bullet[1].length >= 2 && last) last.children.push(bullet[2].trim());
      else section.items.push({ text: bullet[2].trim(), children: [] });
    } else {
      section.items.push({ text: trimmed, children: [] });
    }
  }
  return sections;
}

export function parseChangelog(markdown: string): ChangelogEntry[] {
  const entries: { version: string; date: string | null; lines: string[] }[] = [];
  let open: (typeof entries)[number] | undefined;
  let skipping = false;
  for (const line of markdown.replace(/\r\n/g, "\n").split("\n")) {
    const m = VERSION_LINE.exec(line.trim());
    if (m) {
      if (unreleased(m[1])) {
        open = undefined;
        skipping = true;
        continue;
      }
      skipping = false;
      open = { version: m[1].trim(), date: m[2]?.trim() || null, lines: [] };
      entries.push(open);
      continue;
    }
    if (open && !skipping) open.lines.push(line);
  }
  return entries.map((e) => ({ version: e.version, date: e.date, sections: parseSections(e.lines) }));
}

// Versions compare trimmed and without a leading v.
export function sameVersion(a: string | null | undefined, b: string | null | undefined): boolean {
  if (a == null || b == null) return false;
  const bare = (v: string) => v.trim().replace(/^[vV]/, "");
  return bare(a) === bare(b);
}

// The entry of a release missing from the change log, from its status.
export function entryFromStatus(version: string, notes: string | null | undefined, date: string | null | undefined): ChangelogEntry {
  const head = (date ?? "").slice(0, 10);
  const statusDate = /^\d{4}-\d{2}-\d{2}$/.test(head) ? head : null;
  const entry: ChangelogEntry = { version: `v${version.replace(/^[vV]/, "")}`, date: statusDate, sections: [] };
  if (notes && notes.trim() !== "") {
    const parsed = parseChangelog(notes);
    if (parsed.length > 0) {
      entry.sections = parsed[0].sections;
      entry.date = parsed[0].date ?? statusDate;
    } else {
      entry.sections = parseSections(notes.replace(/\r\n/g, "\n").split("\n"));
    }
  }
  return entry;
}

export type ChangelogMode = "all" | "release";

export function entriesToShow(
  mode: ChangelogMode,
  entries: readonly ChangelogEntry[],
  latest: string | null | undefined,
  notes: string | null | undefined,
  date: string | null | undefined,
): ChangelogEntry[] {
  if (mode === "all") return [...entries];
  if (!latest) return entries.slice(0, 1);
  const found = entries.find((e) => sameVersion(e.version, latest));
  return [found ?? entryFromStatus(latest, notes, date)];
}

// A collapsed item with children drops its trailing colon.
export function collapsedText(item: ChangelogItem): string {
  return item.children.length > 0 ? item.text.replace(/[:：]\s*$/, "") : item.text;
}
