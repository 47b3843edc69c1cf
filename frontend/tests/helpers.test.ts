import { describe, expect, it } from "vitest";
import { formatBytes, formatRemaining } from "../src/lib/format";
import { translate } from "../src/lib/i18n";
import {
  connectorInstructions,
  firstTestStep,
  publicBaseAddress,
  tailscaleLoginUrl,
  tokenDisplayLabel,
} from "../src/lib/instructions";
import { isValidDeviceName, renameInstructionsText } from "../src/lib/device-name";
import { headerStatus } from "../src/shell/status";
import { errorRate, reachabilityText } from "../src/pages/overview";
import { revokeSummaryText } from "../src/shell/dialogs/revoke-dialog";
import { switchProviderText } from "../src/shell/dialogs/switch-dialog";
import type { AccessPolicy, AgentTokenView, DesktopSnapshot } from "../src/lib/use-bridge";

const en = (key: string, ...args: unknown[]) => translate("en", key, ...args);

describe("formatRemaining", () => {
  it.each([
    [86_400_000, "24:00:00"],
    [86_401_000, "1d 1h"],
    [25 * 3_600_000, "1d 1h"],
    [48 * 3_600_000, "2d"],
    [1_500, "00:00:02"],
    [245_000, "00:04:05"],
    [-5_000, "00:00:00"],
  ])("%d ms is %s", (ms, text) => {
    expect(formatRemaining(ms, en)).toBe(text);
  });
});

it.each([
  [1023, "1023 B"],
  [1536, "1.5 KiB"],
  [3 * 1024 * 1024, "3.00 MiB"],
])("formatBytes(%d) is %s", (n, text) => expect(formatBytes(n)).toBe(text));

describe("public base address", () => {
  const snap = (url: string, profile = "production"): DesktopSnapshot => ({
    profile,
    status: { api_up: true, funnel_up: true, url },
  });
  it.each([
    ["https://host.example.ts.net", "https://host.example.ts.net"],
    ["https://host.example.ts.net/", "https://host.example.ts.net"],
    ["https://host.example.ts.net:8443/", "https://host.example.ts.net:8443"],
    ["https://host.example.ts.net/api", undefined],
    ["https://host.example.ts.net/?a=1", undefined],
    ["https://user:pw@host.example.ts.net/", undefined],
    ["http://host.example.ts.net/", undefined],
    ["not a url", undefined],
  ])("%s gives %s", (url, base) => expect(publicBaseAddress(snap(url))).toBe(base));
  it("gives none in development or while the tunnel is down", () => {
    expect(publicBaseAddress(snap("https://h.ts.net", "development"))).toBeUndefined();
    expect(publicBaseAddress({ profile: "production", status: { api_up: true, funnel_up: false, url: "https://h.ts.net" } })).toBeUndefined();
  });
});

describe("first test", () => {
  const policy: AccessPolicy = {
    mode: "folders",
    roots: { work: "/w", docs: "/d", secret: "/s" },
    folder_grants: { "/s": { search: true, read: false, write: false } },
    search: "folders",
    read: "folders",
    write: "off",
  };
  const token = (scopes: Partial<AgentTokenView["scopes"]>, roots: string[] | null = null): AgentTokenView => ({
    id: "t",
    scopes: { search: false, read: false, write: false, exec: false, ...scopes },
    roots,
    effective_roots: roots ?? [],
  });
  it("reads from the first readable folder in sorted order, or the preferred one", () => {
    const step = firstTestStep(en, policy, undefined, token({ read: true }));
    expect([step.operation, step.aliases, step.alias]).toEqual(["read", ["docs", "work"], "docs"]);
    expect(step.instruction).toBe('Read hello.txt from folder "docs". If the sample isn\'t ready, ask me for a file path to test.');
    expect(firstTestStep(en, policy, "work", token({ read: true })).alias).toBe("work");
  });
  it("searches when the token cannot read, and checks roots when nothing qualifies", () => {
    expect(firstTestStep(en, policy, undefined, token({ search: true })).operation).toBe("search");
    expect(firstTestStep(en, policy, undefined, token({})).confirm).toBe("I checked permissions in Velk");
    // Limited to an alias the policy does not grant for reading or searching.
    expect(firstTestStep(en, { ...policy, search: "off" }, undefined, token({ read: true, search: true }, ["secret"])).operation).toBeUndefined();
  });
  it("uses the drives in all-local mode", () => {
    const step = firstTestStep(en, { ...policy, read: "all_local" }, undefined, token({ read: true }));
    expect([step.operation, step.alias, step.prepare]).toEqual(["read", "", "Choose an authorized file that is safe to read for the test."]);
  });
});

describe("connector instructions", () => {
  const base = { language: "en" as const, base: "https://h.ts.net", test: "TEST." };
  it("lists only what the scopes allow", () => {
    const text = connectorInstructions({ ...base, scopes: { search: true, read: false, write: false, exec: false } });
    const entries = text.split("\n").filter((l) => l.startsWith("- "));
    expect(entries.map((l) => l.split(" ").slice(1, 3).join(" "))).toEqual([
      "GET /agent/v1/roots",
      "GET /agent/v1/connection",
      "POST /agent/v1/connection/switch-request",
      "GET /agent/v1/logs?kind=all&limit=30&errors_only=0",
      "POST /agent/v1/client/identity",
      "GET /agent/v1/locations/desktop",
      "POST /agent/v1/search",
      "If search",
    ]);
    expect(text.endsWith("verify the connector once. TEST. If a request fails, report the endpoint, HTTP status, and actual error.")).toBe(true);
  });
  it("names the device, the note and the shells", () => {
    const text = connectorInstructions({ ...base, device: "Laptop", note: "  work  ", platform: "linux" });
    expect(text.startsWith("Set up a Custom Connector for the device “Laptop”, named “Velk Local Files - Laptop”.")).toBe(true);
    expect(text).toContain("\nToken local note (for reference): work\n");
    expect(text).toContain("“Velk Local Files - Laptop (work)”");
    expect(text).toContain('set mode to "sh" / "bash"');
    expect(text).toContain("inside a Linux write-restricted sandbox");
    expect(connectorInstructions({ ...base, note: "   " })).not.toContain("Token local note");
  });
  it("has the same lines in every language", () => {
    const lines = (language: "zh-CN" | "en" | "ja" | "ko") =>
      connectorInstructions({ ...base, language, device: "D", note: "n", tailnetOnly: true }).split("\n").length;
    expect(new Set(["zh-CN", "en", "ja", "ko"].map((l) => lines(l as "en"))).size).toBe(1);
  });
});

it.each([
  ["Laptop", true],
  ["客厅电脑", true],
  [" Laptop", false],
  ["Laptop.", false],
  ["a".repeat(33), false],
  ["𠀀".repeat(32), true],
  ["", false],
])("device name %j valid: %s", (name, valid) => expect(isValidDeviceName(name)).toBe(valid));

it("rename instructions carry the confirmation address and the rename id", () => {
  const text = renameInstructionsText("en", "https://h.ts.net", "Desk", "u1");
  expect(text).toContain("Rename it to “Velk Local Files - Desk”");
  expect(text).toContain('POST https://h.ts.net/agent/v1/device-name/confirm with Content-Type: application/json and body {"update_id":"u1"}');
  expect(renameInstructionsText("zh-CN", "https://h", "D", "x")).toContain("Velk 本机文件 - D");
});

describe("tailscale login address", () => {
  const url = "https://login.tailscale.com/f/funnel?node=abc123def456";
  it.each([
    [`Open ${url}.`, url],
    [`(${url})`, url],
    [`${url}\\x`, undefined],
    [`https://login.tailscale.com/f/${"a".repeat(300)}`, undefined],
    ["nothing here", undefined],
  ])("%s", (text, found) => expect(tailscaleLoginUrl(text)).toBe(found));
});

it.each([
  [{ velk_name: " Ada ", note: "work", token_hint: "ab…yz" }, "Ada (work)"],
  [{ velk_name: null, note: "work", token_hint: "ab…yz" }, "work"],
  [{ velk_name: "", note: " ", token_hint: "ab…yz" }, "ab…yz"],
])("token label %j", (token, label) => expect(tokenDisplayLabel(token)).toBe(label));

describe("header status", () => {
  const up = (extra: Partial<DesktopSnapshot> = {}, status = {}): DesktopSnapshot => ({
    profile: "production",
    connection_configured: true,
    agent_ready: true,
    status: { health: "Up", api_up: true, funnel_up: true, agent_public_verified: true, ...status },
    ...extra,
  });
  it.each([
    [undefined, undefined, "正在读取状态"],
    [up(), "pauseConnection", "正在暂停"],
    [up({}, { health: "Starting" }), undefined, "正在连接"],
    [up({ connection_configured: false, access_configured: true }), undefined, "本地文件权限已保存"],
    [up({ setup_error: "x" }), undefined, "需要完成设置"],
    [up({}, { health: "Conflict", api_up: true }), undefined, "连接需要注意"],
    [up({}, { health: "Conflict", api_up: false }), undefined, "端口冲突"],
    [up({}, { tailscale_out_of_sync: true }), undefined, "Tailscale 同步异常"],
    [up({}, { agent_public_verified: false }), undefined, "公网检查失败"],
    [up({}, { agent_public_verified: false, agent_probe_inconclusive: true }), undefined, "已连接"],
    [up({}, { agent_public_verified: false, agent_peer_verified_at: "t" }), undefined, "已连接"],
    [up({ profile: "development" }), undefined, "模拟已连接"],
    [up({}, { health: "Unknown" }), undefined, "状态待确认"],
    [up({}, { health: "Up", funnel_up: false }), undefined, "连接待建立"],
  ])("%#", (s, busy, label) => expect(headerStatus(s, busy).label).toBe(label));
});

describe("overview texts", () => {
  it.each([
    [{ profile: "development" }, "开发模式下跳过"],
    [{ agent_ready: true, status: { agent_peer_verified_at: "t", agent_public_verified: false } }, "已确认可达（Velk 已连接；实时流量已验证）"],
    [{ agent_ready: true, status: { agent_public_verified: false, agent_probe_inconclusive: true } }, "本机自检无结论（请在 Velk 中验证）"],
    [{ agent_ready: false, status: { public_verified: false, agent_peer_verified_at: "t" } }, "检查失败，请重试。"],
    [{ agent_ready: false, status: { public_verified: null } }, "未自检（请直接在 Velk 中验证）"],
  ])("reachability %#", (s, text) => expect(reachabilityText(s as DesktopSnapshot)).toBe(text));
  it("error rate to one decimal", () => {
    expect(errorRate(3, 1, en)).toBe("File request error rate: 33.3%");
    expect(errorRate(0, 0, en)).toBe("No data yet");
  });
});

it.each([
  [{ revoked_grants: 2, aborted_jobs: 1 }, "Grants revoked: 2 · Aborted 1 running command(s)", false],
  [{ skipped_grants: 1 }, "Changed or expired grants skipped: 1", true],
  [{}, "No grants to revoke", false],
])("revoke summary %j", (r, text, warning) => expect(revokeSummaryText(en, r)).toEqual({ text, warning }));

it.each([
  ["tailscale_serve", 443, "Tailscale Serve"],
  ["tailscale_serve", 8443, "Tailscale Serve :8443"],
  ["cloudflare_named", 8443, "Cloudflare named tunnel"],
  ["tailscale", null, "Tailscale Funnel"],
])("switch provider %s %s", (p, port, text) => expect(switchProviderText(en, p, port)).toBe(text));
