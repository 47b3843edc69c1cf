import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { App } from "../src/app";
import {
  doneByUse,
  firstTokenScopes,
  guideModel,
  readVerification,
  setupFingerprint,
  setupStorageKey,
  storedInProgress,
  verificationKey,
  type KeyValueStore,
} from "../src/lib/setup-guide-model";
import { translate } from "../src/lib/i18n";
import type { DesktopSnapshot } from "../src/lib/use-bridge";
import { fakeShell } from "./support/fake-shell";

afterEach(() => {
  cleanup();
  localStorage.clear();
});

const en = (k: string, ...a: unknown[]) => translate("en", k, ...a);

function memoryStore(initial: Record<string, string> = {}): KeyValueStore & { data: Record<string, string> } {
  const data = { ...initial };
  return { data, getItem: (k) => data[k] ?? null, setItem: (k, v) => void (data[k] = v), removeItem: (k) => void delete data[k] };
}

const ready: DesktopSnapshot = {
  profile: "production",
  home: "/h",
  initialized: true,
  connection_configured: true,
  agent_ready: true,
  agent_token_version: "3:1:1",
  file_access: { mode: "folders", roots: { work: "/w" }, search: "folders", read: "folders", write: "off" },
  agent_tokens: [{ id: "t1", enabled: true, scopes: { search: true, read: true, write: false, exec: false }, roots: null, effective_roots: ["work"] }],
  desktop: { provider: { kind: "tailscale", https_port: 443 } },
  status: { api_up: true, funnel_up: true, url: "https://host.example.ts.net", agent_public_verified: true },
};

describe("guide model", () => {
  it.each([
    [{ ...ready, file_access: null }, 0],
    [{ ...ready, agent_ready: false }, 1],
    [{ ...ready, status: { ...ready.status, agent_public_verified: false } }, 1],
    [ready, 2],
  ])("recommends step %#", (s, step) => expect(guideModel(en, s as DesktopSnapshot, undefined, "").recommended).toBe(step));

  it("counts a stored record only while the fingerprint and address still hold", () => {
    const scope = setupFingerprint(ready, "work")!;
    const record = { scope, alias: "work", address: "https://host.example.ts.net", read: false };
    expect(guideModel(en, ready, record, "").recommended).toBe(3);
    // A rotated token (a new hint and token version): the record is void and the guide is back at step 2.
    const rotated = { ...ready, agent_token_version: "4:1:1", agent_tokens: [{ ...ready.agent_tokens![0], token_hint: "new-hint" }] };
    expect(guideModel(en, rotated, record, "").record).toBeUndefined();
    expect(guideModel(en, rotated, record, "").recommended).toBe(2);
    // Velk syncing its name on its first connection moves the token version too, but keeps the entered token.
    const named = { ...ready, agent_token_version: "4:1:1", agent_tokens: [{ ...ready.agent_tokens![0], velk_name: "Velk", last_used_at: "2026-01-01T00:00:00Z" }] };
    expect(guideModel(en, named, record, "").recommended).toBe(3);
    // The event's snapshot orders the scopes' keys otherwise than get_snapshot's: still the same token.
    const reordered = { ...ready, agent_tokens: [{ ...ready.agent_tokens![0], scopes: { exec: false, read: true, search: true, write: false } }] };
    expect(guideModel(en, reordered, record, "").recommended).toBe(3);
    // A narrowed scope changes what the instructions say: void.
    const narrowed = { ...ready, agent_tokens: [{ ...ready.agent_tokens![0], scopes: { search: true, read: false, write: false, exec: false } }] };
    expect(guideModel(en, narrowed, record, "").record).toBeUndefined();
    expect(guideModel(en, ready, { ...record, address: "https://other.ts.net" }, "").record).toBeUndefined();
    expect(guideModel(en, ready, { ...record, read: true }, "").finished).toBe(true);
  });

  it("reads only well-formed records and survives a refusing storage", () => {
    const key = setupStorageKey(ready);
    expect(key).toBe("velk-connector:setup:production:/h");
    const store = memoryStore({ [verificationKey(key)]: '{"scope":"s","alias":"a","address":"x"}' });
    expect(readVerification(store, key)).toBeUndefined();
    store.setItem(verificationKey(key), "not json");
    expect(readVerification(store, key)).toBeUndefined();
    const refusing: KeyValueStore = {
      getItem: () => null,
      setItem: () => {
        throw new Error("quota");
      },
      removeItem: () => undefined,
    };
    expect(readVerification(refusing, key)).toBeUndefined();
  });

  it("honours the older progress key only in production once initialized, and never once done by use", () => {
    const store = memoryStore({ "velk-connector:setup-in-progress": "1" });
    expect(storedInProgress(ready, store)).toBe(true);
    expect(storedInProgress({ ...ready, profile: "development" }, store)).toBe(false);
    const used = { ...ready, agent_tokens: [{ ...ready.agent_tokens![0], last_used_at: "t" }] };
    expect(doneByUse(used)).toBe(true);
    expect(storedInProgress(used, store)).toBe(false);
  });

  it("gives the first token search and read when every operation is off", () => {
    expect(firstTokenScopes({ ...ready, file_access: { ...ready.file_access!, search: "off", read: "off" } })).toEqual({
      search: true,
      read: true,
      write: false,
      exec: false,
    });
  });
});

describe("guide in the window", () => {
  it("walks a set-up with a public address from the instructions to Setup complete", async () => {
    const snap = {
      ...ready,
      desktop: { ...ready.desktop, language: "en", device_name: "Desk" },
      agent_tokens: [{ ...ready.agent_tokens![0], effective_search: true, effective_read: true, effective_write: false, effective_exec: false }],
    } as DesktopSnapshot;
    const key = setupStorageKey(snap);
    localStorage.setItem(key, "1");
    let copied = "";
    Object.defineProperty(navigator, "clipboard", { configurable: true, value: { writeText: async (t: string) => void (copied = t) } });
    const { shell } = fakeShell({ "plugin:window|is_visible": () => true, get_snapshot: () => snap });
    render(<App shell={shell} />);
    fireEvent.click(await screen.findByTestId("guide-expand"));
    const status = () => screen.getByTestId("guide-status").textContent;
    await waitFor(() => expect(status()).toBe("3 / 4"));
    expect((screen.getByTestId("guide-token-entered") as HTMLButtonElement).disabled).toBe(true);

    fireEvent.click(screen.getByTestId("guide-copy-instructions"));
    await waitFor(() => expect(copied).toContain("https://host.example.ts.net"));
    expect(copied).toContain("Desk");
    await waitFor(() => expect((screen.getByTestId("guide-token-entered") as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(screen.getByTestId("guide-token-entered"));
    await waitFor(() => expect(status()).toBe("4 / 4"));
    expect(JSON.parse(localStorage.getItem(verificationKey(key))!)).toMatchObject({ address: "https://host.example.ts.net", alias: "work", read: false });

    fireEvent.click(screen.getByTestId("guide-confirm-test"));
    await waitFor(() => expect(status()).toBe("Complete"));
    expect(JSON.parse(localStorage.getItem(verificationKey(key))!).read).toBe(true);
    expect(screen.getByText("First test completed in Velk. You can create separate tokens and scopes for additional Velks anytime under Connection.")).toBeTruthy();
  });


  it("starts from the overview on a fresh set-up and leads to the file access editor", async () => {
    const fresh: DesktopSnapshot = { profile: "development", home: "/h", fresh_setup: true, desktop: { language: "en" }, status: { health: "Paused" } };
    const { shell } = fakeShell({ "plugin:window|is_visible": () => true, get_snapshot: () => fresh });
    render(<App shell={shell} />);
    fireEvent.click(await screen.findByRole("button", { name: "Start guide" }));
    expect((await screen.findByTestId("guide-status")).textContent).toBe("1 / 4");
    fireEvent.click(screen.getByTestId("guide-set-permissions"));
    await screen.findByTestId("file-access-editor");
    // Collapsed to its button while the user works on the page.
    await waitFor(() => expect(screen.getByTestId("guide-expand").textContent).toBe("Resume setup · 1/4"));
    expect(localStorage.getItem("velk-connector:setup:development:/h")).toBe("1");
  });
});

describe("the overview and the guide together", () => {
  const nothing: DesktopSnapshot = { profile: "production", home: "/h", initialized: true, desktop: { language: "en" }, status: { health: "Paused" } };
  it.each([
    ["a fresh set-up with the guide open", { ...nothing, fresh_setup: true }, true, "first-setup-card"],
    ["nothing set up after a reset", nothing, false, "nothing-set-up-card"],
    ["nothing set up, with the guide open", nothing, true, "nothing-set-up-card"],
    ["file access saved with the guide open", { ...nothing, access_configured: true, file_access: ready.file_access }, true, "access-saved-card"],
  ])("the overview says what to do first: %s", async (_name, snap, openGuide, card) => {
    // A set-up stored as in progress shows the guide collapsed; it is opened from there.
    if (openGuide) localStorage.setItem(setupStorageKey(snap as DesktopSnapshot), "1");
    const { shell } = fakeShell({ "plugin:window|is_visible": () => true, get_snapshot: () => snap });
    render(<App shell={shell} />);
    if (openGuide) {
      fireEvent.click(await screen.findByTestId("guide-expand"));
      await screen.findByTestId("setup-guide");
    }
    expect(await screen.findByTestId(card)).toBeTruthy();
  });

  it("shows one Close guide button while the guide offers its own", async () => {
    const simulated: DesktopSnapshot = {
      ...ready,
      profile: "development",
      desktop: { ...ready.desktop, language: "en", desired_enabled: true },
      status: { health: "Up", api_up: true, funnel_up: true },
    };
    const { shell } = fakeShell({ "plugin:window|is_visible": () => true, get_snapshot: () => simulated, list_authorized_roots: () => [] });
    render(<App shell={shell} />);
    fireEvent.mouseDown(await screen.findByTestId("tab-connection"));
    fireEvent.click(await screen.findByRole("button", { name: /^(Start|Continue) guide$/ }));
    await screen.findByTestId("setup-guide");
    await waitFor(() => expect(screen.getAllByRole("button", { name: "Close guide" })).toHaveLength(1));
  });
});
