import { act, cleanup, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { App } from "../src/app";
import { inProgress, LatestOnly, mergeSnapshotEvent, type DesktopSnapshot } from "../src/lib/use-bridge";
import { fakeShell } from "./support/fake-shell";

afterEach(cleanup);

describe("snapshot helpers", () => {
  it("merges only top-level keys of an event, and only into an existing copy", () => {
    expect(mergeSnapshotEvent(undefined, { status: { health: "Up" } })).toBeUndefined();
    const merged = mergeSnapshotEvent(
      { version: "0.6.4", status: { health: "Paused", api_up: false }, install_kind: "linux" },
      { status: { health: "Up" } },
    );
    expect(merged).toEqual({ version: "0.6.4", status: { health: "Up" }, install_kind: "linux" });
    expect(mergeSnapshotEvent({ version: "1" }, null)).toEqual({ version: "1" });
    expect(mergeSnapshotEvent({ version: "1" }, [1])).toEqual({ version: "1" });
  });

  it("counts only the newest call", () => {
    const latest = new LatestOnly();
    const first = latest.begin();
    const second = latest.begin();
    expect(latest.isLatest(first)).toBe(false);
    expect(latest.isLatest(second)).toBe(true);
  });

  it.each([
    [{ index_status: { state: "indexing" } }, true],
    [{ index_status: { state: "waiting" }, file_access: { search: "folders" } }, true],
    [{ index_status: { state: "waiting" }, file_access: { search: "off" } }, false],
    [{ pending_approvals: [{}] }, true],
    [{ timed_grants: [{}] }, true],
    [{ remote_approval: { pending_pairing: { code: "x" } } }, true],
    [{ pending_approvals: [], timed_grants: [] }, false],
  ])("in progress for %j is %s", (snapshot, expected) => {
    expect(inProgress(snapshot as DesktopSnapshot)).toBe(expected);
  });
});

describe("page shell", () => {
  it("asks to open the desktop app when no shell is present", () => {
    render(<App />);
    expect(screen.getByTestId("bridge-error").textContent).toMatch(/Quorvane|桌面/);
    expect(screen.getByTestId("loading")).toBeTruthy();
  });

  it("fetches the snapshot only once the window is visible, then merges events", async () => {
    let visible = false;
    const { shell, calls, emit } = fakeShell({
      "plugin:window|is_visible": () => visible,
      get_snapshot: () => ({
        version: "0.6.4",
        profile: "development",
        connection_configured: true,
        desktop: { language: "en" },
        status: { health: "Paused", api_up: false, funnel_up: false },
      }),
    });
    render(<App shell={shell} />);
    await waitFor(() => expect(calls.some((c) => c.command === "plugin:window|is_visible")).toBe(true));
    expect(calls.some((c) => c.command === "get_snapshot")).toBe(false);

    visible = true;
    act(() => emit("desktop-visibility", true));
    await screen.findByTestId("endpoint-card");
    expect(screen.getByTestId("product-name").textContent).toBe("Quorvane");
    expect(screen.getByTestId("version").textContent).toBe("Development");
    expect(screen.getByTestId("status-badge").textContent).toBe("Paused");

    act(() => emit("bridge-snapshot", { status: { health: "Up", api_up: true, funnel_up: true, api_port: 18795 } }));
    await waitFor(() => expect(screen.getByTestId("status-badge").textContent).toBe("Simulation connected"));
    expect(screen.getByTestId("api-state").textContent).toBe("Running · 127.0.0.1:18795");
    expect(screen.getByTestId("version").textContent).toBe("Development");
  });

  it("shows a failed snapshot fetch in the display language", async () => {
    const { shell } = fakeShell({
      "plugin:window|is_visible": () => true,
      get_snapshot: () => {
        throw "no controller";
      },
    });
    render(<App shell={shell} />);
    await waitFor(() => expect(screen.getByTestId("bridge-error").textContent).toContain("no controller"));
  });

  it("polls every 1.5 s while something is in progress, every 15 s otherwise, and not while hidden", async () => {
    vi.useFakeTimers();
    try {
      let pending: unknown[] = [{ id: "a" }];
      const { shell, calls, emit } = fakeShell({
        "plugin:window|is_visible": () => true,
        get_snapshot: () => ({ version: "0.6.4", pending_approvals: pending, status: { health: "Up" } }),
      });
      const fetches = () => calls.filter((c) => c.command === "get_snapshot").length;
      render(<App shell={shell} />);
      await act(async () => {
        await vi.advanceTimersByTimeAsync(10);
      });
      const first = fetches();
      expect(first).toBeGreaterThan(0);
      await act(async () => {
        await vi.advanceTimersByTimeAsync(1_500 * 3);
      });
      expect(fetches() - first).toBeGreaterThanOrEqual(3);

      pending = [];
      await act(async () => {
        await vi.advanceTimersByTimeAsync(1_500);
      });
      const settled = fetches();
      await act(async () => {
        await vi.advanceTimersByTimeAsync(14_000);
      });
      expect(fetches()).toBe(settled);
      await act(async () => {
        await vi.advanceTimersByTimeAsync(1_100);
      });
      expect(fetches()).toBe(settled + 1);

      act(() => emit("desktop-visibility", false));
      const hidden = fetches();
      await act(async () => {
        await vi.advanceTimersByTimeAsync(60_000);
      });
      expect(fetches()).toBe(hidden);
    } finally {
      vi.useRealTimers();
    }
  });
});
