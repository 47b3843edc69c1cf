import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { App } from "../src/app";
import type { DesktopSnapshot, PendingApproval } from "../src/lib/use-bridge";
import { fakeShell } from "./support/fake-shell";

afterEach(cleanup);

const approval = (id: string, extra: Partial<PendingApproval> = {}): PendingApproval => ({
  id,
  tier: "session",
  sandboxed: true,
  allow_session: true,
  mode: "bash",
  command: "<img src=x onerror=alert(1)> rm -rf build",
  risk_tags: ["destructive_delete", "made_up_tag"],
  velk_name: "Ada",
  token_hint: "ab…yz",
  workspace_path: "/home/u/project",
  reason: "<b>cleanup</b>",
  expires_at_ms: Date.now() + 120_000,
  ...extra,
});

// A back end holding a queue of approvals that a decision takes off.
function backEnd(snapshot: DesktopSnapshot) {
  let current = snapshot;
  const fake = fakeShell({
    "plugin:window|is_visible": () => true,
    get_snapshot: () => current,
    resolve_exec_approval: ({ id }) => {
      current = { ...current, pending_approvals: current.pending_approvals!.filter((a) => a.id !== id) };
      return true;
    },
    takeover_legacy: () => {
      throw "the old watchdog did not stop";
    },
    check_legacy: () => ({ needs_takeover: true, migration_phase: null }),
  });
  return fake;
}

const base: DesktopSnapshot = {
  profile: "production",
  version: "0.6.4",
  initialized: true,
  connection_configured: true,
  desktop: { language: "en" },
  status: { health: "Up", api_up: true, funnel_up: true },
};

describe("command approval", () => {
  it("shows agent text as text, counts the queue and moves on after a decision", async () => {
    const { shell, calls } = backEnd({ ...base, pending_approvals: [approval("a"), approval("b"), approval("c")] });
    render(<App shell={shell} />);
    const dialog = await screen.findByTestId("approval-dialog");
    expect(within(dialog).getByText("1 / 3")).toBeTruthy();
    expect(within(dialog).getByTestId("approval-command").textContent).toBe("<img src=x onerror=alert(1)> rm -rf build");
    expect(dialog.querySelector("img")).toBeNull();
    expect(within(dialog).getByText("<b>cleanup</b>")).toBeTruthy();
    expect(within(dialog).getByText("Recursive or forced delete")).toBeTruthy();
    expect(within(dialog).getByText("made_up_tag")).toBeTruthy();

    fireEvent.click(within(dialog).getByRole("button", { name: "Allow once" }));
    await waitFor(() => expect(within(screen.getByTestId("approval-dialog")).getByText("1 / 2")).toBeTruthy());
    expect(calls.find((c) => c.command === "resolve_exec_approval")?.args).toEqual({ id: "a", decision: "allow_once" });

    fireEvent.keyDown(screen.getByTestId("approval-dialog"), { key: "Escape" });
    await waitFor(() => expect(calls.filter((c) => c.command === "resolve_exec_approval")).toHaveLength(2));
    expect(calls.find((c) => c.args?.id === "b")?.args.decision).toBe("deny");
  });

  it.each([
    ["always", true, "High Risk"],
    ["session", true, "Medium Risk"],
    ["auto", true, "Low Risk"],
  ] as const)("shows the risk level of a %s command as the console does", async (tier, sandboxed, text) => {
    const { shell } = backEnd({ ...base, pending_approvals: [approval("a", { tier, sandboxed })] });
    render(<App shell={shell} />);
    const dialog = await screen.findByTestId("approval-dialog");
    expect(within(dialog).getByTestId("approval-risk-level").textContent).toBe(text);
  });

  it.each([
    [true, "Writes only inside project"],
    [false, null],
  ] as const)("sandboxed %s: says where the command may write", async (sandboxed, text) => {
    const { shell } = backEnd({ ...base, pending_approvals: [approval("a", { sandboxed })] });
    render(<App shell={shell} />);
    const dialog = await screen.findByTestId("approval-dialog");
    expect(within(dialog).queryByTestId("approval-writes-only")?.textContent ?? null).toBe(text);
  });

  it.each([
    ["the user's note until Velk reports a name", { velk_name: null, token_note: "Laptop assistant" }, "Laptop assistant", []],
    ["Velk's name with the note beside it", { velk_name: "Ada", token_note: "Laptop assistant" }, "Ada", ["Laptop assistant"]],
    ["that no name came yet without a note", { velk_name: null, token_note: "" }, "Name not reported yet", []],
  ] as const)("names the requester by %s", async (_, who, name, badges) => {
    const { shell } = backEnd({ ...base, pending_approvals: [approval("a", who)] });
    render(<App shell={shell} />);
    const dialog = await screen.findByTestId("approval-dialog");
    const shown = within(dialog).getByTestId("requester-name");
    expect(shown.textContent).toBe(name);
    const row = shown.parentElement!;
    expect(Array.from(row.querySelectorAll('[data-slot="badge"]')).map((b) => b.textContent)).toEqual(badges);
  });

  it("offers only Deny in remote-only mode and ignores Escape", async () => {
    const { shell, calls } = backEnd({
      ...base,
      remote_approval: { enabled: true, mode: "remote_only" },
      pending_approvals: [approval("a", { allow_session: true })],
    });
    render(<App shell={shell} />);
    const dialog = await screen.findByTestId("approval-dialog");
    expect(within(dialog).getByText("Waiting for Remote Approval")).toBeTruthy();
    expect(within(dialog).getAllByRole("button").map((b) => b.textContent)).not.toContain("Allow once");
    expect(within(dialog).queryByText("Allow project temporarily")).toBeNull();
    fireEvent.keyDown(dialog, { key: "Escape" });
    await act(async () => undefined);
    expect(calls.some((c) => c.command === "resolve_exec_approval")).toBe(false);
  });

  it("disables the decisions once the request has expired", async () => {
    const { shell } = backEnd({ ...base, pending_approvals: [approval("a", { expires_at_ms: Date.now() - 1 })] });
    render(<App shell={shell} />);
    const dialog = await screen.findByTestId("approval-dialog");
    expect((within(dialog).getByRole("button", { name: "Deny" }) as HTMLButtonElement).disabled).toBe(true);
    expect(within(dialog).getByTestId("approval-countdown").textContent).toBe("0s left");
  });
});

describe("confirmation dialog", () => {
  it("stays open with the failure and closes on cancel", async () => {
    const { shell } = backEnd(base);
    render(<App shell={shell} />);
    fireEvent.click(await screen.findByRole("button", { name: "Take over legacy service" }));
    const dialog = await screen.findByTestId("confirm-dialog");
    fireEvent.click(within(dialog).getByTestId("confirm-action"));
    await waitFor(() => expect(within(screen.getByTestId("confirm-dialog")).getByText("the old watchdog did not stop")).toBeTruthy());
    // The shell's own notice stays out of the way while the dialog shows the error.
    expect(screen.queryByTestId("bridge-error")).toBeNull();
    fireEvent.click(within(screen.getByTestId("confirm-dialog")).getByRole("button", { name: "Cancel" }));
    await waitFor(() => expect(screen.queryByTestId("confirm-dialog")).toBeNull());
    expect(screen.getByTestId("bridge-error").textContent).toBe("the old watchdog did not stop");
  });
});

describe("language", () => {
  it("switches the whole page without a reload when the snapshot brings a new language", async () => {
    const { shell, emit } = backEnd(base);
    render(<App shell={shell} />);
    await screen.findByTestId("endpoint-card");
    expect(screen.getByTestId("tab-overview").textContent).toBe("Overview");
    act(() => emit("bridge-snapshot", { desktop: { language: "ja" } }));
    await waitFor(() => expect(screen.getByTestId("tab-overview").textContent).toBe("概要"));
    expect(document.documentElement.lang).toBe("ja");
    expect(screen.getByText("接続エンドポイント")).toBeTruthy();
  });
});
