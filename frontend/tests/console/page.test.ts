import { readFileSync } from "node:fs";
import { join } from "node:path";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { trapFocus } from "../../../console/src/focus-trap";
import { renderPending, renderRecent } from "../../../console/src/render";
import { setLang } from "../../../console/src/texts";

// The console's own page, so that the rendering runs against its real elements.
const html = readFileSync(join(__dirname, "../../../console/static/index.html"), "utf8");
beforeEach(() => {
  document.body.innerHTML = html.slice(html.indexOf("<body>") + 6, html.indexOf("<script"));
  setLang("en");
});

const approval = {
  id: "ap1",
  command: "sh -c 'git --version && pwd'",
  workspace_path: "/home/u/proj",
  expires_at_ms: Date.now() + 60_000,
  tier: "session",
  sandboxed: true,
  mode: "sh",
  risk_tags: ["shell_sh", "remote_push"],
  allow_session: true,
  velk_name: "Velk <b>Laptop</b>",
  reason: "check the <i>tool</i> version",
};
const actions = { decide: vi.fn(), revokeTimed: vi.fn(), openRevoke: vi.fn(), revokeSessions: vi.fn(), disableToken: vi.fn() };
const card = () => document.querySelector<HTMLElement>(".pending-item")!;
const button = (decision: string) => card().querySelector<HTMLButtonElement>(`[data-decision="${decision}"]`)!;

describe("a pending approval's card", () => {
  it("shows the command, the page's labels and the assistant's reason as text", () => {
    renderPending({ pending_approvals: [approval] }, actions);
    expect(document.getElementById("pending-title")!.textContent).toBe("Pending Approvals (1)");
    expect(card().querySelector("pre")!.textContent).toBe(approval.command);
    expect(card().querySelector(".item-title")!.textContent).toBe("Velk <b>Laptop</b>");
    expect(card().querySelector(".reason-text")!.textContent).toBe("check the <i>tool</i> version");
    expect(card().querySelectorAll("b, i")).toHaveLength(0);
    const pills = [...card().querySelectorAll(".pill")].map((p) => p.textContent);
    expect(pills).toEqual(["Medium Risk", "Write-restricted sandbox", "sh", "sh script", "Push to remote"]);
    expect([...card().querySelectorAll("button[data-decision]")].map((b) => b.textContent)).toEqual([
      "Deny",
      "Allow project temporarily",
      "Allow once",
    ]);
    const copy = card().querySelector<HTMLButtonElement>("button.copy")!;
    expect(copy.getAttribute("aria-label")).toBe("Copy command");
    expect(copy.querySelector("svg path")).not.toBeNull();
  });

  it.each([
    [true, "/home/u/proj3", "Writes only inside proj3"],
    [true, "C:\\work\\proj3\\", "Writes only inside proj3"],
    [false, "/home/u/proj3", null],
  ])("sandboxed %s in %s: says where the command may write", (sandboxed, workspace_path, text) => {
    renderPending({ pending_approvals: [{ ...approval, sandboxed, workspace_path }] }, actions);
    expect(card().querySelector(".writes-only")?.textContent ?? null).toBe(text);
  });

  it.each([
    ["always", true, "btn-danger"],
    ["session", false, "btn-danger"],
    ["session", true, "btn-ok"],
  ])("tier %s, sandboxed %s: Allow once is %s, Deny is never red", (tier, sandboxed, allow) => {
    renderPending({ pending_approvals: [{ ...approval, tier, sandboxed }] }, actions);
    expect(button("allow_once").classList.contains(allow)).toBe(true);
    expect(button("deny").classList.contains("btn-danger")).toBe(false);
  });

  it("asks for the password where the risk needs it and passes the decision on", () => {
    renderPending({ has_pin: true, pending_approvals: [{ ...approval, tier: "always" }] }, actions);
    const pin = card().querySelector<HTMLInputElement>("input.pin-input")!;
    expect(pin.getAttribute("aria-label")).toBe("High-Risk Confirmation Password");
    button("allow_once").click();
    expect(actions.decide).toHaveBeenCalledWith("ap1", "allow_once", pin, expect.any(Array));
  });

  it("uses full-width brackets only in Chinese and Japanese titles", () => {
    setLang("zh-CN");
    renderPending({ pending_approvals: [] }, actions);
    expect(document.getElementById("pending-title")!.textContent).toBe("待审批（0）");
    setLang("ko");
    renderPending({ pending_approvals: [] }, actions);
    expect(document.getElementById("pending-title")!.textContent).toBe("승인 대기 (0)");
  });
});

it("shows a recent run's exit code beside its status", () => {
  renderRecent(
    { recent_execs: [{ token_label: "Laptop", status: "completed", exit_code: 2, command: "make", workspace_path: "/p", actor: "remote_web:Phone" }] },
    { recentPage: 1, sessionsPage: 1 },
  );
  const row = document.querySelector(".recent-item")!;
  expect(row.querySelector(".pill")!.textContent).toBe("Exited (2)");
  expect(row.querySelector(".item-meta")!.textContent).toBe("/p · remote_web:Phone");
});

describe("a dialog's focus", () => {
  const fixture = () => {
    document.body.innerHTML = `<button id="opener">open</button>
      <div id="dlg"><button id="a">a</button><div class="hidden"><button id="gone">x</button></div>
      <button id="b" disabled>b</button><input id="c"></div>`;
    const opener = document.getElementById("opener")!;
    opener.focus();
    const onEscape = vi.fn();
    const release = trapFocus(document.getElementById("dlg")!, onEscape);
    return { opener, onEscape, release };
  };
  const tab = (shiftKey = false) =>
    document.activeElement!.dispatchEvent(new KeyboardEvent("keydown", { key: "Tab", shiftKey, bubbles: true, cancelable: true }));

  it("cycles Tab through the visible enabled controls and comes back to the opener", () => {
    const { opener, release } = fixture();
    document.getElementById("c")!.focus();
    tab();
    expect(document.activeElement!.id).toBe("a");
    tab(true);
    expect(document.activeElement!.id).toBe("c");
    opener.focus();
    tab();
    expect(document.activeElement!.id).toBe("a");
    release();
    expect(document.activeElement).toBe(opener);
  });

  it("closes on Escape", () => {
    const { onEscape, release } = fixture();
    document.getElementById("a")!.focus();
    document.activeElement!.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    expect(onEscape).toHaveBeenCalledOnce();
    release();
  });
});
