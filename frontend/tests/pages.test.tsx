import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { App } from "../src/app";
import { policyFingerprint, policyFromMode, policyHasAccess, uniqueRootAlias, diskLabel } from "../src/lib/policy";
import { folderSelectionState, minimizeFolderSelection, toggleFolder } from "../src/pages/agent-tokens";
import { normalizeProviderForm, validateProviderForm, isValidHostname } from "../src/lib/provider-form";
import { grantDuration, grantTypedConfirmation, grantWaitSeconds } from "../src/pages/command-authorization";
import { looksLikePhone, pinProblem } from "../src/pages/remote-approval-card";
import type { AccessPolicy, DesktopSnapshot } from "../src/lib/use-bridge";
import { fakeShell } from "./support/fake-shell";

afterEach(cleanup);

describe("policy helpers", () => {
  const folders: AccessPolicy = {
    mode: "folders",
    roots: { work: "/w", docs: "/d" },
    folder_grants: { "/w": { search: true, read: true, write: false } },
    search: "folders",
    read: "folders",
    write: "folders",
  };
  it("counts a policy whose only operation every grant withholds as no access", () => {
    expect(policyHasAccess(folders)).toBe(true);
    expect(policyHasAccess({ ...folders, search: "off", read: "off", roots: { work: "/w" } })).toBe(false);
    expect(policyHasAccess(null)).toBe(false);
  });
  it("keeps saved scopes in the same mode and enables everything when switching without a saved policy", () => {
    const same = policyFromMode(folders, "folders", { work: "/w", extra: "/e" }, undefined, {});
    expect([same.search, same.read, same.write]).toEqual(["folders", "folders", "folders"]);
    expect(same.folder_grants).toEqual({ work: { search: true, read: true, write: false }, extra: { search: true, read: true, write: true } });
    const all = policyFromMode(null, "full", { work: "/w" }, ["drive-c"], { share: "\\\\s\\x" });
    expect(all).toEqual({ mode: "full", roots: {}, search: "all_local", read: "all_local", write: "all_local", network_roots: { share: "\\\\s\\x" }, disks: ["drive-c"] });
  });
  it("keeps an operation withheld from a folder on folders when switching to drives", () => {
    const p = policyFromMode({ ...folders, folder_grants: { "/w": { search: true, read: true, write: false } } }, "full", folders.roots, undefined, {});
    expect([p.search, p.read, p.write]).toEqual(["all_local", "all_local", "folders"]);
    expect(p.roots).toEqual(folders.roots);
  });
  it("fingerprints independently of key order, and sees a disk list", () => {
    const a = policyFingerprint({ ...folders, roots: { b: "/b", a: "/a" } });
    expect(a).toBe(policyFingerprint({ ...folders, roots: { a: "/a", b: "/b" } }));
    expect(policyFingerprint({ ...folders, disks: ["drive-c"] })).not.toBe(policyFingerprint(folders));
  });
  it.each([
    ["/home/u/Projects/", [], false, "Projects"],
    ["C:\\Users\\u\\Docs", ["Docs"], false, "Docs-2"],
    ["/x/a:b", [], false, "folder"],
    [`/x/${"é".repeat(30)}`, ["folder"], false, "folder-2"],
    ["\\\\srv\\drive-c", [], true, "drive-c-2"],
  ])("alias of %s", (path, taken, avoid, alias) => expect(uniqueRootAlias(path, taken, avoid)).toBe(alias));
  it.each([
    ["drive-c", "C:"],
    ["root", "System root (/)"],
    ["other", "other"],
  ])("disk label %s", (alias, label) => expect(diskLabel(alias, (k) => (k === "系统根目录（/）" ? "System root (/)" : k))).toBe(label));
});

describe("token folder selection", () => {
  const children: Record<string, string[]> = { w: ["w/a", "w/b", "w/c"], "w/a": ["w/a/x", "w/a/y"] };
  const of = (s: string) => children[s];
  it.each([
    ["w/a", ["w"], true],
    ["w", ["w/a"], "indeterminate"],
    ["w2", ["w"], false],
  ])("state of %s in %j", (scope, sel, state) => expect(folderSelectionState(scope, sel)).toBe(state));
  it("replaces a selected parent by the loaded siblings when one child is deselected", () => {
    expect(toggleFolder("w/a/x", ["w"], of)).toEqual(["w/a/y", "w/b", "w/c"]);
  });
  it("selecting a parent of selected children leaves only the parent", () => {
    expect(toggleFolder("w", ["w/a", "w/b"], of)).toEqual(["w"]);
    expect(minimizeFolderSelection(["w/a", "w", "w/a", "v"])).toEqual(["v", "w"]);
  });
});

describe("provider form", () => {
  it.each([
    [{ kind: "tailscale", https_port: 18443 }, 443],
    [{ kind: "tailscale_serve", https_port: 18443 }, 18443],
    [{ kind: "cloudflare_named", https_port: 8443, tunnel_id: " t ", hostname: " h.example.com " }, 443],
  ] as const)("normalizes %j", (p, port) => expect(normalizeProviderForm(p).https_port).toBe(port));
  it.each([
    ["a.example.com", true],
    [`${"a".repeat(63)}.com`, true],
    [`${"a".repeat(64)}.com`, false],
    ["-a.example.com", false],
    ["localhost", false],
    [`${"a.".repeat(126)}co`, false],
  ])("hostname %s valid: %s", (h, ok) => expect(isValidHostname(h)).toBe(ok));
  it("names each invalid field", () => {
    expect(Object.keys(validateProviderForm({ kind: "tailscale_serve", https_port: 0, tunnel_id: "", hostname: "" }))).toEqual(["https_port"]);
    expect(Object.keys(validateProviderForm({ kind: "cloudflare_named", https_port: 443, tunnel_id: "a b", hostname: "x" }))).toEqual(["tunnel_id", "hostname"]);
  });
});

describe("timed grant rules", () => {
  it.each([
    ["hours", "24", "3", "full", 86400, "24", 5],
    ["hours", "2", "3", "sandbox", 7200, undefined, 3],
    ["3600", "2", "3", "sandbox", 3600, undefined, 0],
    ["days", "8", "8", "sandbox", 0, undefined, 0],
    ["days", "2", "2", "sandbox", 172800, "2", 5],
    ["hours", "1.5", "3", "sandbox", 0, undefined, 0],
    ["days", "2", "2", "full", 0, undefined, 5],
  ] as const)("%s h=%s d=%s %s", (choice, h, d, tier, seconds, typed, wait) => {
    const s = grantDuration(choice, h, d, tier);
    expect([s, grantTypedConfirmation(tier, s), grantWaitSeconds(tier, s)]).toEqual([seconds, typed, wait]);
  });
});

it.each([
  ["abc ", "abc ", "short"],
  ["  abcd  ", "  abcd  ", undefined],
  ["abcd", "abcd ", "mismatch"],
] as const)("pin %j / %j", (a, b, problem) => expect(pinProblem(a, b)).toBe(problem));

it("guesses a phone from its platform or label", () => {
  expect(looksLikePhone({ platform: "iOS · Safari", label: "x" })).toBe(true);
  expect(looksLikePhone({ platform: "Linux", label: "Desk" })).toBe(false);
});

describe("tokens card", () => {
  const snapshot: DesktopSnapshot = {
    profile: "development",
    connection_configured: true,
    access_configured: true,
    agent_ready: false,
    exec_supported: true,
    desktop: { language: "en", provider: { kind: "tailscale" } },
    file_access: { mode: "folders", roots: { work: "/w" }, search: "folders", read: "folders", write: "off" },
    agent_tokens: [],
    status: { health: "Paused" },
  };
  it("creates a token with the global scopes and shows its secret once, copied only through the command", async () => {
    const { shell, calls } = fakeShell({
      "plugin:window|is_visible": () => true,
      get_snapshot: () => snapshot,
      list_authorized_roots: () => [],
      create_agent_token: () => ({ token: { id: "n1", token_hint: "ab…yz", enabled: true }, secret: "SECRET-VALUE" }),
      copy_secret_text: () => null,
    });
    render(<App shell={shell} />);
    fireEvent.mouseDown(await screen.findByTestId("tab-connection"));
    fireEvent.click(await screen.findByTestId("new-token"));
    const editor = await screen.findByTestId("token-editor");
    fireEvent.click(within(editor).getByTestId("token-save"));
    const dialog = await screen.findByTestId("token-secret-dialog");
    expect(calls.find((c) => c.command === "create_agent_token")?.args.draft).toEqual({
      note: "",
      scopes: { search: true, read: true, write: false, exec: false },
      roots: null,
    });
    expect(within(dialog).getByTestId("token-secret").textContent).not.toContain("SECRET-VALUE");
    fireEvent.click(within(dialog).getByTestId("copy-secret"));
    await waitFor(() => expect(calls.find((c) => c.command === "copy_secret_text")?.args).toEqual({ secret: "SECRET-VALUE" }));
    fireEvent.click(within(dialog).getByRole("button", { name: "I've saved it" }));
    await waitFor(() => expect(screen.queryByTestId("token-secret-dialog")).toBeNull());
    expect(document.body.textContent).not.toContain("SECRET-VALUE");
  });
  it("says in development why the instructions cannot be copied, with the loopback address and the way out, in one sentence", async () => {
    const running: DesktopSnapshot = { ...snapshot, agent_ready: true, status: { health: "Up", api_up: true, api_port: 18795 } };
    const { shell } = fakeShell({
      "plugin:window|is_visible": () => true,
      get_snapshot: () => running,
      list_authorized_roots: () => [],
      create_agent_token: () => ({
        token: { id: "n1", token_hint: "ab…yz", enabled: true, has_effective_grant: true, effective_search: true, effective_read: true },
        secret: "SECRET-VALUE",
      }),
    });
    render(<App shell={shell} />);
    fireEvent.mouseDown(await screen.findByTestId("tab-connection"));
    fireEvent.click(await screen.findByTestId("new-token"));
    fireEvent.click(within(await screen.findByTestId("token-editor")).getByTestId("token-save"));
    const text = (await screen.findByTestId("token-secret-dialog")).textContent ?? "";
    expect(text).toContain("http://127.0.0.1:18795");
    expect(text).toContain("--profile production");
    expect(text).not.toContain("Start the connection from the top right");
    expect(text).not.toMatch(/\.\./);
  });
  it.each([
    ["the user's note until Velk reports a name", { note: "Laptop assistant" }, "Laptop assistant", []],
    ["Velk's name with the note beside it", { note: "Laptop assistant", velk_name: "Ada" }, "Ada", ["Laptop assistant"]],
    ["Unnamed Velk without a note or a name", { note: "" }, "Unnamed Velk", []],
  ] as const)("names a token's row by %s", async (_, fields, name, notes) => {
    const token = { id: "t1", token_hint: "ab…yz", enabled: true, has_effective_grant: true, scopes: { search: true, read: true, write: false, exec: false }, ...fields };
    const { shell } = fakeShell({
      "plugin:window|is_visible": () => true,
      get_snapshot: () => ({ ...snapshot, agent_tokens: [token] }),
      list_authorized_roots: () => [],
    });
    render(<App shell={shell} />);
    fireEvent.mouseDown(await screen.findByTestId("tab-connection"));
    const row = await screen.findByTestId("token-row");
    expect(within(row).getByTestId("token-name").textContent).toBe(name);
    const outline = Array.from(row.querySelectorAll('[data-slot="badge"]')).map((b) => b.textContent);
    expect(outline.filter((b) => b === "Laptop assistant")).toEqual(notes);
  });
});

describe("the Overview's Velk access", () => {
  const token = (id: string, extra: object) => ({ id, token_hint: `${id}…`, enabled: true, has_effective_grant: true, ...extra });
  it.each([
    [
      "the token used last, execution on and the approvals waiting",
      {
        exec_enabled: true,
        agent_tokens: [
          token("a", { note: "old laptop", last_used_at: "2026-12-30T08:00:00Z" }),
          token("b", { velk_name: "Ada", note: "desk", last_used_at: "2026-12-31T08:00:00Z" }),
          token("c", { note: "off", enabled: false, last_used_at: "2027-01-01T08:00:00Z" }),
        ],
        pending_approvals: [{ id: "p1" }, { id: "p2" }],
      },
      /^Ada \(desk\) · /,
      "On",
      "2 command(s)",
    ],
    ["no token used yet, execution off, nothing waiting", { exec_enabled: false, agent_tokens: [token("a", {})] }, /^No token used yet$/, "Off", "None"],
    ["no token at all", { agent_tokens: [] }, /^No tokens yet$/, "Off", "None"],
    [
      "execution paused without a sandbox",
      { exec_enabled: false, sandbox_backend: "unsupported", desktop: { language: "en", exec_enabled: true }, agent_tokens: [] },
      /^No tokens yet$/,
      "OS sandbox unavailable — command execution paused",
      "None",
    ],
  ] as const)("shows %s", async (_, extra, tokenText, execText, waitingText) => {
    const { shell } = fakeShell({
      "plugin:window|is_visible": () => true,
      get_snapshot: () => ({ ...execOff, status: { health: "Up", api_up: true }, ...extra }) as unknown as DesktopSnapshot,
      check_legacy: () => ({ needs_takeover: false, migration_phase: null }),
    });
    render(<App shell={shell} />);
    const card = await screen.findByTestId("velk-access-card");
    expect(within(card).getByTestId("token-in-use").textContent).toMatch(tokenText);
    expect(within(card).getByTestId("exec-state").textContent).toBe(execText);
    expect(within(card).getByTestId("approvals-waiting").textContent).toBe(waitingText);
  });
});

describe("the Connection page's order", () => {
  it.each([
    ["development", ["tokens-card", "tailscale-guide"]],
    ["production", ["tailscale-guide", "tokens-card"]],
  ] as const)("in %s shows the cards in the order %j", async (profile, order) => {
    const { shell } = fakeShell({
      "plugin:window|is_visible": () => true,
      get_snapshot: () => ({ ...execOff, profile }),
      list_authorized_roots: () => [],
      check_legacy: () => ({ needs_takeover: false, migration_phase: null }),
    });
    render(<App shell={shell} />);
    fireEvent.mouseDown(await screen.findByTestId("tab-connection"));
    await screen.findByTestId("tokens-card");
    const page = screen.getByTestId("connection-page");
    const shown = Array.from(page.querySelectorAll("[data-testid]"))
      .map((e) => e.getAttribute("data-testid"))
      .filter((id) => id === "tokens-card" || id === "tailscale-guide");
    expect(shown).toEqual(order);
  });
});

describe("the Settings page's search back end", () => {
  const engine = "C:\\Users\\u\\AppData\\Local\\Programs\\Quorvane\\everything";
  it.each([
    [
      "the engine, the production profile",
      { backend: "everything", reason: "found", engine_folder: engine, engine_file: null, machine_everything: true },
      `Search: the Everything engine in ${engine} (private instances and your own running Everything), the built-in index as fallback`,
    ],
    [
      "no engine beside the program",
      { backend: "built_in", reason: "missing", engine_folder: engine, engine_file: "Everything.exe", machine_everything: false },
      `Search: built-in index — no Everything engine in ${engine} (Everything.exe is missing)`,
    ],
    [
      "a folder in the engine's place",
      { backend: "built_in", reason: "unusable", engine_folder: engine, engine_file: "es.exe", machine_everything: false },
      `Search: built-in index — es.exe in ${engine} is a folder or a link, not the engine`,
    ],
    [
      "the engine switched off",
      { backend: "built_in", reason: "switched_off", engine_folder: null, engine_file: null, machine_everything: false },
      "Search: built-in index — the Everything engine is switched off by VELK_CONNECTOR_DISABLE_EVERYTHING",
    ],
  ] as const)("on Windows says which and why: %s", async (_, search_backend, text) => {
    const { shell } = fakeShell({
      "plugin:window|is_visible": () => true,
      get_snapshot: () => ({ ...execOff, platform: "windows", search_backend }) as DesktopSnapshot,
      check_legacy: () => ({ needs_takeover: false, migration_phase: null }),
    });
    render(<App shell={shell} />);
    fireEvent.mouseDown(await screen.findByTestId("tab-settings"));
    expect((await screen.findByTestId("search-backend")).textContent).toBe(text);
  });

  it("is not shown where the engine never runs", async () => {
    const { shell } = fakeShell({
      "plugin:window|is_visible": () => true,
      get_snapshot: () =>
        ({ ...execOff, platform: "linux", search_backend: { backend: "built_in", reason: "missing", engine_folder: "/usr/lib/quorvane/everything", engine_file: "Everything.exe" } }) as DesktopSnapshot,
      check_legacy: () => ({ needs_takeover: false, migration_phase: null }),
    });
    render(<App shell={shell} />);
    fireEvent.mouseDown(await screen.findByTestId("tab-settings"));
    await screen.findByTestId("settings-page");
    expect(screen.queryByTestId("search-backend")).toBeNull();
  });
});

// A development profile with a folder, command execution off and the
// sandbox usable.
const execOff: DesktopSnapshot = {
  profile: "development",
  connection_configured: true,
  access_configured: true,
  agent_ready: false,
  agent_enabled: false,
  exec_supported: true,
  exec_enabled: false,
  sandbox_backend: "bubblewrap",
  desktop: { language: "en", provider: { kind: "tailscale" } },
  file_access: { mode: "folders", roots: { work: "/w" }, search: "folders", read: "folders", write: "folders" },
  agent_tokens: [],
  status: { health: "Paused" },
};

// One zh-CN wording, two meanings: each place shows its own.
describe("texts by meaning", () => {
  const snapshot: DesktopSnapshot = {
    ...execOff,
    agent_enabled: true,
    agent_tokens: [{ id: "t1", token_hint: "ab…yz", enabled: true, effective_read: true, effective_write: true }],
  };
  it.each([
    ["en", "Write", "Off"],
    ["ja", "書き込み", "オフ"],
  ] as const)("%s: a token's write right and the exec switch's off state", async (language, write, off) => {
    const { shell } = fakeShell({
      "plugin:window|is_visible": () => true,
      get_snapshot: () => ({ ...snapshot, desktop: { ...snapshot.desktop, language } }),
      list_authorized_roots: () => [],
    });
    render(<App shell={shell} />);
    fireEvent.mouseDown(await screen.findByTestId("tab-connection"));
    expect((await screen.findByTestId("token-row")).textContent).toContain(write);
    fireEvent.mouseDown(await screen.findByTestId("tab-roots"));
    const card = await screen.findByTestId("exec-card");
    expect(within(card).getByText(off)).toBeTruthy();
  });
});

// The token dialog offers the right to run commands with the switch it
// needs beside it: one trip makes a token that can run commands.
describe("the token dialog's command right", () => {
  const base = execOff;
  const openEditor = async (snapshot: () => DesktopSnapshot, answers: Record<string, (args: any) => unknown> = {}) => {
    const fake = fakeShell({ "plugin:window|is_visible": () => true, get_snapshot: snapshot, list_authorized_roots: () => [], ...answers });
    render(<App shell={fake.shell} />);
    fireEvent.mouseDown(await screen.findByTestId("tab-connection"));
    fireEvent.click(await screen.findByTestId("new-token"));
    return { ...fake, editor: await screen.findByTestId("token-editor") };
  };

  it("turns command execution on from the dialog and creates the token with the right", async () => {
    let snapshot = base;
    const { calls, editor } = await openEditor(() => snapshot, {
      set_exec_enabled: ({ enabled }) => {
        snapshot = { ...snapshot, exec_enabled: enabled };
        return null;
      },
      create_agent_token: () => ({ token: { id: "n1", token_hint: "ab…yz", enabled: true }, secret: "S" }),
    });
    const right = within(editor).getByRole("switch", { name: "Run local commands" });
    expect(right.hasAttribute("disabled")).toBe(true);
    expect(within(editor).getByTestId("token-exec-reason").textContent).toBe("Command execution is off. Turn it on here so this token can run commands.");
    fireEvent.click(within(editor).getByRole("switch", { name: "Command execution (all tokens)" }));
    fireEvent.click(await screen.findByTestId("confirm-action"));
    await waitFor(() => expect(within(editor).getByRole("switch", { name: "Run local commands" }).getAttribute("aria-checked")).toBe("true"));
    expect(calls.filter((c) => c.command === "set_exec_enabled").map((c) => c.args)).toEqual([{ enabled: true }]);
    expect(within(editor).queryByTestId("token-exec-reason")).toBeNull();
    fireEvent.click(within(editor).getByTestId("token-save"));
    await screen.findByTestId("token-secret-dialog");
    expect(calls.find((c) => c.command === "create_agent_token")?.args.draft.scopes).toEqual({ search: true, read: true, write: true, exec: true });
  });

  it.each([
    ["Cancel", (editor: HTMLElement) => fireEvent.click(within(editor).getByTestId("token-cancel"))],
    ["Escape", (editor: HTMLElement) => fireEvent.keyDown(editor, { key: "Escape" })],
  ] as const)("switches command execution off again when the dialog that switched it on is left by %s", async (_, leave) => {
    let snapshot = base;
    const { calls, editor } = await openEditor(() => snapshot, {
      set_exec_enabled: ({ enabled }) => {
        snapshot = { ...snapshot, exec_enabled: enabled };
        return null;
      },
    });
    fireEvent.click(within(editor).getByRole("switch", { name: "Command execution (all tokens)" }));
    fireEvent.click(await screen.findByTestId("confirm-action"));
    await waitFor(() => expect(within(editor).getByRole("switch", { name: "Run local commands" }).getAttribute("aria-checked")).toBe("true"));
    leave(editor);
    await waitFor(() => expect(screen.queryByTestId("token-editor")).toBeNull());
    await waitFor(() => expect(calls.filter((c) => c.command === "set_exec_enabled").map((c) => c.args)).toEqual([{ enabled: true }, { enabled: false }]));
    expect(calls.some((c) => c.command === "create_agent_token")).toBe(false);
  });

  it("leaves command execution alone when the dialog did not switch it", async () => {
    const { calls, editor } = await openEditor(() => ({ ...base, exec_enabled: true }));
    fireEvent.click(within(editor).getByTestId("token-cancel"));
    await waitFor(() => expect(screen.queryByTestId("token-editor")).toBeNull());
    expect(calls.some((c) => c.command === "set_exec_enabled")).toBe(false);
  });

  it.each([
    ["unsupported", {}, "The OS write-restricted sandbox cannot start right now, so command execution cannot be enabled.", "false"],
    ["paused", { desktop: { ...base.desktop, exec_enabled: true } }, "OS sandbox unavailable — command execution paused", "true"],
  ] as const)("says why commands cannot run when the sandbox is %s", async (_, extra, reason, shownOn) => {
    const { editor } = await openEditor(() => ({ ...base, sandbox_backend: "unsupported", ...extra }));
    expect(within(editor).getByTestId("token-exec-reason").textContent).toBe(reason);
    expect(within(editor).getByRole("switch", { name: "Run local commands" }).hasAttribute("disabled")).toBe(true);
    const execSwitch = within(editor).getByRole("switch", { name: "Command execution (all tokens)" });
    expect(execSwitch.getAttribute("aria-checked")).toBe(shownOn);
    // Off and unsupported cannot be turned on; paused can still be turned off.
    expect(execSwitch.hasAttribute("disabled")).toBe(shownOn === "false");
  });
});
