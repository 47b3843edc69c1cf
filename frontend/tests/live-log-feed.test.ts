import { act, cleanup, renderHook } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { GAP_READ_BACK_MS, useLiveLogFeed } from "../src/lib/live-log-feed";
import type { Bridge } from "../src/lib/use-bridge";

afterEach(cleanup);

// The parts of the bridge the feed uses: reads of the logs, and the pushed
// events the test fires as the back end does.
function fakeBridge() {
  const listeners = new Map<string, Set<(p: unknown) => void>>();
  const reads: unknown[] = [];
  let seq = 0;
  const bridge = {
    call: async (command: string, args: unknown) => {
      reads.push({ command, args });
      seq += 1;
      return { entries: [{ seq, text: `line ${seq}`, persisted: true }], last_seq: seq };
    },
    listen: async (event: string, handler: (p: unknown) => void) => {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event)!.add(handler);
      return () => listeners.get(event)!.delete(handler);
    },
  } as unknown as Bridge;
  const emit = (event: string, payload: unknown) => listeners.get(event)?.forEach((h) => h(payload));
  return { bridge, reads, emit };
}

describe("live log feed", () => {
  it("reads lost lines back at most once a second however many gaps a burst brings", async () => {
    vi.useFakeTimers();
    try {
      const { bridge, reads, emit } = fakeBridge();
      renderHook(() => useLiveLogFeed(bridge, true));
      await act(async () => {
        await vi.advanceTimersByTimeAsync(10);
      });
      const atStart = reads.length; // the first read, both kinds
      expect(atStart).toBe(2);

      // A burst: a gap with every batch, twenty a second for three seconds.
      for (let i = 0; i < 60; i++) {
        act(() => emit("bridge-log-gap", null));
        await act(async () => {
          await vi.advanceTimersByTimeAsync(50);
        });
      }
      const readBacks = (reads.length - atStart) / 2;
      expect(readBacks).toBeGreaterThanOrEqual(3);
      expect(readBacks).toBeLessThanOrEqual(4);

      // The first gap after a quiet spell is read back at once.
      await act(async () => {
        await vi.advanceTimersByTimeAsync(GAP_READ_BACK_MS * 2);
      });
      const quiet = reads.length;
      act(() => emit("bridge-log-gap", null));
      await act(async () => {
        await vi.advanceTimersByTimeAsync(1);
      });
      expect(reads.length).toBe(quiet + 2);
    } finally {
      vi.useRealTimers();
    }
  });
});
