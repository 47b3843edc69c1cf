import { beforeEach, describe, expect, it } from "vitest";
import { exposureText, formatDuration, groupPairingCode, hostText, recentStatus, riskOf } from "../../../console/src/format";
import {
  canConfirm,
  confirmDelay,
  durationSec,
  longConfirm,
  newPending,
  pinNeeded,
  revokeSummary,
  selectionAction,
} from "../../../console/src/grants";
import { setLang } from "../../../console/src/texts";

beforeEach(() => setLang("en"));

describe("a pending command's risk", () => {
  it.each([
    // tier, sandboxed: high risk, allow button, level, sandbox badge
    ["always", true, true, "btn-danger", "High Risk", "Write-restricted sandbox"],
    ["session", false, true, "btn-danger", "Medium Risk", "Unsandboxed (high risk)"],
    ["session", true, false, "btn-ok", "Medium Risk", "Write-restricted sandbox"],
    ["auto", true, false, "btn-ok", "Low Risk", "Write-restricted sandbox"],
  ] as const)("%s, sandboxed %s", (tier, sandboxed, high, allow, level, sandbox) => {
    const r = riskOf({ tier, sandboxed });
    expect([r.high, r.allowClass, r.level.text, r.sandbox.text]).toEqual([high, allow, level, sandbox]);
  });
});

describe("a recent execution's status", () => {
  it.each([
    [{ status: "completed", exit_code: 0 }, "completed", "pill-ok"],
    [{ status: "completed", exit_code: 3 }, "exited_nonzero", "pill-risk-high"],
    [{ status: "denied", exit_code: null }, "denied", "pill-risk-high"],
    [{ status: "running" }, "running", "pill-outline"],
  ])("%j", (record, status, tone) => {
    expect(recentStatus(record)).toMatchObject({ status, tone });
  });
});

describe("the exposure badge", () => {
  it.each([
    ["public", "https:", "Public HTTPS"],
    ["public", "http:", "Local"],
    ["tailnet", "https:", "Tailnet Private"],
    ["tailnet", "http:", "Local"],
    ["local", "https:", "Local"],
    [undefined, "https:", null],
  ])("%s over %s", (exposure, protocol, text) => {
    expect(exposureText(exposure, protocol)).toBe(text);
  });
});

describe("the target PC in the header", () => {
  it.each([
    ["Study PC", "Study PC"],
    // The back end's answer for a computer without a device name: the
    // brand beside it says the product name already.
    ["Quorvane", "device name not set"],
    ["  ", "device name not set"],
    [undefined, "device name not set"],
  ])("%j", (host, text) => {
    expect(hostText(host)).toBe(text);
  });
});

it("formats countdowns and pairing codes", () => {
  expect(formatDuration(61_000, false)).toBe("01:01");
  expect(formatDuration(61_000, true)).toBe("00:01:01");
  expect(formatDuration(90_061_000, false)).toBe("1d 01:01:01");
  expect(formatDuration(-5, false)).toBe("00:00");
  expect(groupPairingCode("ab cd-efgh ijkl mn")).toBe("ABCD-EFGH-IJKL");
});

describe("the timed-grant dialog", () => {
  const form = (tier: string, preset: string, hours = "2", days = "3") => ({ tier, preset, hours, days });

  it.each([
    [form("sandbox", "900"), 900],
    [form("full", "custom", "5"), 18_000],
    [form("full", "custom", "25"), 0],
    [form("full", "custom", "2.5"), 0],
    [form("sandbox", "custom_days", "", "7"), 604_800],
    [form("full", "custom_days", "", "2"), 0],
    [form("sandbox", "custom_days", "", "8"), 0],
  ])("%j lasts %d s", (f, seconds) => {
    expect(durationSec(f)).toBe(seconds);
  });

  it("asks more of longer and wider grants", () => {
    expect(longConfirm("full", 14_400)).toBeNull();
    expect(longConfirm("full", 18_000)?.value).toBe("5");
    expect(longConfirm("sandbox", 86_400)).toBeNull();
    expect(longConfirm("sandbox", 172_800)?.value).toBe("2");
    expect([pinNeeded(true, "full", 900), pinNeeded(true, "sandbox", 86_400), pinNeeded(true, "sandbox", 172_800)]).toEqual([
      true,
      false,
      true,
    ]);
    expect(pinNeeded(false, "full", 900)).toBe(false);
    expect([confirmDelay("sandbox", 1800), confirmDelay("sandbox", 7200), confirmDelay("full", 900)]).toEqual([0, 3, 5]);
  });

  it("confirms only with everything given", () => {
    const ready = {
      form: form("full", "custom", "5"),
      selected: 1,
      acknowledged: true,
      typed: " 5 ",
      pin: "1234",
      hasPin: true,
      countdown: 0,
      submitting: false,
    };
    expect(canConfirm(ready)).toBe(true);
    for (const change of [
      { acknowledged: false },
      { selected: 0 },
      { typed: "4" },
      { pin: "" },
      { countdown: 2 },
      { submitting: true },
      { form: form("full", "custom", "30") },
    ])
      expect(canConfirm({ ...ready, ...change }), JSON.stringify(change)).toBe(false);
  });

  it("offers the tokens without a grant first", () => {
    const state = { timed_grants: [{ token_id: "a" }] };
    const tokens = [{ id: "a" }, { id: "b" }];
    expect(selectionAction(state, tokens, new Set(["a"]))).toBe("ungranted");
    expect(selectionAction(state, tokens, new Set(["b"]))).toBe("all");
    expect(selectionAction(state, tokens, new Set(["a", "b"]))).toBe("clear");
  });
});

describe("the revoke dialog", () => {
  const grants = [
    { grant_id: "g1", running_jobs: 2, active_sessions: 1 },
    { grant_id: "g2", running_jobs: 0, active_sessions: 0 },
  ];
  it.each([
    [["g1", "g2"], true, "将撤销全部 {0} 项限时授权，并立即中止 {1} 个正在运行的命令。", ["撤销并停止（{0}）", 2]],
    [["g1", "g2"], false, "将撤销全部 {0} 项限时授权，不影响正在运行的命令。", ["撤销（{0}）", 2]],
    [["g1"], true, "将撤销所选的 {0} 项限时授权，并立即中止 {1} 个正在运行的命令。", ["撤销并停止（{0}）", 2]],
    [["g2"], true, null, ["撤销（{0}）", 1]],
  ])("%j, stopping %s", (ids, abort, warning, confirm) => {
    const s = revokeSummary(grants, new Set(ids), abort);
    expect(s.warning?.[0] ?? null).toBe(warning);
    expect(s.confirm).toEqual(confirm);
  });
});

it("alerts once per new pending approval", () => {
  const first = newPending(new Set(), [{ id: "a" }, { id: "b" }]);
  expect(first.fresh.map((a) => a.id)).toEqual(["a", "b"]);
  const second = newPending(first.ids, [{ id: "b" }, { id: "c" }]);
  expect(second.fresh.map((a) => a.id)).toEqual(["c"]);
  expect([...second.ids]).toEqual(["b", "c"]);
});
