import { useCallback, useEffect, useRef, useState } from "react";
import { useTexts } from "./i18n";
import { parseLogLine, type LogEntry, type LogLine } from "./log-model";
import type { Bridge, LogPage } from "./use-bridge";

type Kind = "audit" | "runtime";
const KEEP = 1000;
// Lines lost on the way (a busy API logs faster than the page takes) are
// read back at most this often: under a sustained burst every batch comes
// with a gap, and reading back on each kept a read of up to 1,000 lines
// per kind always in flight.
export const GAP_READ_BACK_MS = 1000;

// Merges lines into kept entries by seq: unchanged lines keep their parsed
// entry, the newest 1,000 stay; the same list comes back when nothing changed.
export function mergeLines(kept: LogEntry[], lines: readonly LogLine[]): LogEntry[] {
  if (lines.length === 0) return kept;
  const bySeq = new Map(kept.map((e) => [e.record.seq, e]));
  let changed = false;
  for (const line of lines) {
    const old = bySeq.get(line.seq);
    if (old && old.record.text === line.text && old.record.persisted === line.persisted) continue;
    bySeq.set(line.seq, parseLogLine(line));
    changed = true;
  }
  if (!changed) return kept;
  return [...bySeq.values()].sort((a, b) => a.record.seq - b.record.seq).slice(-KEEP);
}

function toLine(raw: unknown, fallbackKind: Kind): LogLine | undefined {
  if (!raw || typeof raw !== "object") return undefined;
  const l = raw as Partial<LogLine>;
  if (typeof l.seq !== "number") return undefined;
  return { text: String(l.text ?? ""), seq: l.seq, persisted: l.persisted !== false, kind: l.kind === "audit" || l.kind === "runtime" ? l.kind : fallbackKind };
}

export function useLiveLogFeed(bridge: Bridge, active: boolean) {
  const { t, diagnostic } = useTexts();
  const [entries, setEntries] = useState<Record<Kind, LogEntry[]>>({ audit: [], runtime: [] });
  const [error, setError] = useState<string | undefined>(undefined);
  const lastSeq = useRef<Record<Kind, number | null>>({ audit: null, runtime: null });
  const fetching = useRef(false);
  const again = useRef(false);

  const fetchLogs = useCallback(
    async (subscriptionFailed: boolean) => {
      if (fetching.current) {
        again.current = true;
        return;
      }
      fetching.current = true;
      try {
        do {
          again.current = false;
          try {
            const pages = await Promise.all(
              (["audit", "runtime"] as const).map((kind) => bridge.call("get_logs", { kind, after: lastSeq.current[kind] })),
            );
            const errors: string[] = [];
            setEntries((current) => {
              const next = { ...current };
              (["audit", "runtime"] as const).forEach((kind, i) => {
                const page = pages[i] as LogPage & { last_seq?: number; gap?: boolean };
                let kept = current[kind];
                if (page.gap && typeof page.last_seq === "number") kept = kept.filter((e) => e.record.seq > page.last_seq!);
                const lines = ((page.entries ?? page.lines ?? []) as unknown[]).map((l) => toLine(l, kind)).filter((l): l is LogLine => !!l);
                next[kind] = mergeLines(kept, lines);
              });
              return next;
            });
            (["audit", "runtime"] as const).forEach((kind, i) => {
              const page = pages[i] as LogPage & { last_seq?: number };
              if (typeof page.last_seq === "number") lastSeq.current[kind] = page.last_seq;
              if (typeof page.error === "string" && page.error) errors.push(diagnostic(page.error));
            });
            if (subscriptionFailed) errors.push(t("实时日志更新失败。将定期读取日志。"));
            setError(errors.length > 0 ? errors.join(" · ") : undefined);
          } catch (e) {
            setError(t("无法读取日志：{0}", String(e)));
          }
        } while (again.current);
      } finally {
        fetching.current = false;
      }
    },
    [bridge, t, diagnostic],
  );

  useEffect(() => {
    if (!active) return;
    let alive = true;
    let subscriptionFailed = false;
    const buffers: Record<Kind, LogLine[]> = { audit: [], runtime: [] };
    let flush: ReturnType<typeof setTimeout> | undefined;
    let timer: ReturnType<typeof setInterval> | undefined;
    let readBack: ReturnType<typeof setTimeout> | undefined;
    let lastReadBack = -Infinity;
    const onGap = () => {
      if (readBack !== undefined || !alive) return;
      readBack = setTimeout(
        () => {
          readBack = undefined;
          lastReadBack = Date.now();
          void fetchLogs(subscriptionFailed);
        },
        Math.max(0, lastReadBack + GAP_READ_BACK_MS - Date.now()),
      );
    };
    const unlisten: Array<() => void> = [];
    (async () => {
      try {
        unlisten.push(
          await bridge.listen("bridge-log", (payload) => {
            const line = toLine(payload, "runtime");
            if (!line || !alive) return;
            const buf = buffers[line.kind];
            buf.push(line);
            if (buf.length > KEEP) buf.shift();
            flush ??= setTimeout(() => {
              flush = undefined;
              const taken = { audit: buffers.audit.splice(0), runtime: buffers.runtime.splice(0) };
              setEntries((cur) => {
                const a = mergeLines(cur.audit, taken.audit);
                const r = mergeLines(cur.runtime, taken.runtime);
                return a === cur.audit && r === cur.runtime ? cur : { audit: a, runtime: r };
              });
              for (const k of ["audit", "runtime"] as const)
                for (const l of taken[k]) lastSeq.current[k] = Math.max(lastSeq.current[k] ?? 0, l.seq);
            }, 100);
          }),
        );
        unlisten.push(await bridge.listen("bridge-log-gap", onGap));
      } catch {
        subscriptionFailed = true;
      }
      if (!alive) return;
      void fetchLogs(subscriptionFailed);
      timer = setInterval(() => void fetchLogs(subscriptionFailed), 15_000);
    })();
    return () => {
      alive = false;
      clearTimeout(flush);
      clearTimeout(readBack);
      clearInterval(timer);
      for (const u of unlisten) u();
    };
  }, [active, bridge, fetchLogs]);

  return { entries, error };
}
