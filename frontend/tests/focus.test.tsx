import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { App } from "../src/app";
import type { DesktopSnapshot, PendingApproval } from "../src/lib/use-bridge";
import { fakeShell } from "./support/fake-shell";

// jsdom lays nothing out: an element counts as drawn unless it sits in a
// hidden part of the page, as a browser would have it.
beforeEach(() => {
  vi.spyOn(HTMLElement.prototype, "getClientRects").mockImplementation(function (this: HTMLElement) {
    const drawn = this.isConnected && !this.closest("[hidden]");
    return (drawn ? [new DOMRect(0, 0, 10, 10)] : []) as unknown as DOMRectList;
  });
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const snapshot: DesktopSnapshot = {
  profile: "development",
  version: "0.6.4",
  initialized: true,
  connection_configured: true,
  access_configured: true,
  exec_supported: true,
  desktop: { language: "en", provider: { kind: "tailscale" } },
  file_access: { mode: "folders", roots: { work: "/w" }, search: "folders", read: "folders", write: "off" },
  agent_tokens: [],
  status: { health: "Paused" },
};

function start(extra: Partial<DesktopSnapshot> = {}) {
  const { shell } = fakeShell({
    "plugin:window|is_visible": () => true,
    get_snapshot: () => ({ ...snapshot, ...extra }),
    list_authorized_roots: () => [],
    check_legacy: () => ({ needs_takeover: true, migration_phase: null }),
    get_logs: () => ({ lines: [], total: 0 }),
  });
  render(<App shell={shell} />);
}

describe("focus and dialogs", () => {
  it.each([
    ["the token editor", "connection", () => screen.findByTestId("new-token"), "token-editor"],
    ["the log export", "logs", () => screen.findByTestId("logs-export"), "log-export-dialog"],
    ["the confirmation", "overview", () => screen.findByRole("button", { name: "Take over legacy service" }), "confirm-dialog"],
  ])("Escape on %s gives the focus back to the control that opened it", async (_name, tab, opener, dialogId) => {
    start({ profile: "production" });
    fireEvent.mouseDown(await screen.findByTestId(`tab-${tab}`));
    const button = await opener();
    button.focus();
    fireEvent.click(button);
    const dialog = await screen.findByTestId(dialogId);
    await waitFor(() => expect(dialog.contains(document.activeElement)).toBe(true));
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    await waitFor(() => expect(screen.queryByTestId(dialogId)).toBeNull());
    await waitFor(() => expect(document.activeElement).toBe(button));
  });

  it("takes no Tab stop on a tab panel, which shows no focus ring: Tab goes from the tabs into the page", async () => {
    start();
    const panels = await waitFor(() => {
      const found = screen.getAllByRole("tabpanel", { hidden: true });
      expect(found.length).toBe(6);
      return found;
    });
    for (const panel of panels) expect(panel.tabIndex).toBe(-1);
  });

  it("opens the approval dialog with the focus inside it, on no button that decides", async () => {
    const approval: PendingApproval = {
      id: "a",
      tier: "session",
      sandboxed: true,
      allow_session: true,
      mode: "bash",
      command: "make",
      expires_at_ms: Date.now() + 120_000,
    };
    start({ pending_approvals: [approval] });
    const dialog = await screen.findByTestId("approval-dialog");
    await waitFor(() => expect(dialog.contains(document.activeElement)).toBe(true));
    expect(document.activeElement?.tagName).not.toBe("BUTTON");
    expect(within(dialog).getByRole("button", { name: "Allow once" })).toBeTruthy();
  });
});
