// The console view's lists, rebuilt from the state on each change. The
// buttons call back into `actions` (main.js); `view` holds the list pages.
import { $, clear, countdown, el, icon, pill, show, tickOne, toast } from "./dom";
import { agentLabel, recentStatus, riskOf, needsPin } from "./format";
import { clampPage, executableTokens, grantOf, pageOf, RECENT_PAGE_SIZE, SESSIONS_PAGE_SIZE } from "./grants";
import { currentLang, modeText, statusText, t, tagText } from "./texts";
import { writableFolderName } from "../../frontend/src/lib/approval-labels";

// The command in a box that wraps long lines inside the card, with a copy button.
export function commandBox(command) {
  const box = el("div", "cmd");
  box.appendChild(el("pre", null, command || ""));
  const copy = el("button", "btn btn-small btn-ghost copy");
  copy.type = "button";
  copy.setAttribute("aria-label", t("复制命令"));
  copy.appendChild(icon("copy"));
  copy.addEventListener("click", async () => {
    try {
      if (!navigator.clipboard || !navigator.clipboard.writeText) throw new Error("no clipboard");
      await navigator.clipboard.writeText(command || "");
    } catch {
      toast(t("复制命令失败"));
      return;
    }
    copy.replaceChildren(icon("check"));
    toast(t("命令已复制"));
    setTimeout(() => copy.replaceChildren(icon("copy")), 1800);
  });
  box.appendChild(copy);
  return box;
}

export function renderPending(state, actions) {
  const list = $("pending-list");
  const pending = state.pending_approvals || [];
  $("pending-title").textContent = t("待审批（{0}）", pending.length);
  clear(list);
  if (!pending.length) {
    list.appendChild(el("div", "empty", t("暂无待审批命令，正在实时监听。")));
    return;
  }
  for (const a of pending) list.appendChild(pendingCard(state, a, actions));
}

function pendingCard(state, a, actions) {
  const risk = riskOf(a);
  const card = el("article", "item pending-item" + (risk.high ? " high-risk" : ""));
  card.dataset.approvalId = a.id;
  const head = el("div", "item-head");
  head.appendChild(el("span", "item-title", agentLabel(a)));
  head.appendChild(countdown(a.expires_at_ms, false, t("剩余")));
  card.appendChild(head);
  card.appendChild(el("div", "item-meta path", a.workspace_path || ""));
  if (a.sandboxed && a.workspace_path)
    card.appendChild(el("div", "item-meta writes-only", t("只在 {0} 内写入", writableFolderName(a.workspace_path))));
  card.appendChild(commandBox(a.command));
  const pills = el("div", "pills");
  pills.appendChild(pill(risk.level.text, risk.level.tone));
  pills.appendChild(pill(risk.sandbox.text, risk.sandbox.tone));
  pills.appendChild(pill(modeText(a.mode), "pill-outline"));
  for (const tag of a.risk_tags || []) pills.appendChild(pill(tagText(tag), "pill-outline"));
  card.appendChild(pills);
  if (a.reason) {
    const reason = el("div", "reason");
    reason.appendChild(el("div", "reason-label", t("Velk 的说明（仅供参考）")));
    reason.appendChild(el("p", "reason-text", a.reason));
    card.appendChild(reason);
  }
  const actionsRow = el("div", "actions");
  let pin = null;
  if (needsPin(state.has_pin, a)) {
    pin = el("input", "input pin-input");
    pin.type = "password";
    pin.autocomplete = "new-password";
    pin.placeholder = t("输入高风险确认密码");
    pin.setAttribute("aria-label", t("高风险确认密码"));
    actionsRow.appendChild(pin);
  }
  const buttons = [];
  const add = (key, decision, cls) => {
    const b = el("button", "btn " + cls, t(key));
    b.type = "button";
    b.dataset.decision = decision;
    b.addEventListener("click", () => actions.decide(a.id, decision, pin, buttons));
    buttons.push(b);
    actionsRow.appendChild(b);
  };
  add("拒绝", "deny", "btn-ghost");
  if (a.allow_session) add("临时允许此项目", "allow_session", "btn-ghost");
  add("允许一次", "allow_once", risk.allowClass);
  card.appendChild(actionsRow);
  return card;
}

export function renderBanner(state) {
  const banner = $("timed-banner");
  const grants = state.timed_grants || [];
  if (!grants.length) {
    show(banner, false);
    return;
  }
  const full = grants.filter((g) => g.tier === "full");
  const lead = full[0] || grants[0];
  let text = "⚠ " + (full.length ? t("完全自动批准生效中") : t("沙箱自动批准生效中")) + " · " + (lead.token_label || "");
  if (grants.length > 1) text += " · " + t("共 {0} 项", currentLang() === "zh-CN" ? grants.length : grants.length - 1);
  $("timed-banner-text").textContent = text;
  const timer = $("timed-banner-timer");
  timer.dataset.expires = String(lead.expires_at_ms || 0);
  timer.dataset.force = "1";
  tickOne(timer);
  banner.classList.toggle("tier-full", full.length > 0);
  banner.classList.toggle("tier-sandbox", full.length === 0);
  show(banner, true);
}

const tierText = (g) => (g.tier === "full" ? t("完全") : t("沙箱"));
const tierTone = (g) => (g.tier === "full" ? "pill-risk-high" : "pill-warn");

export function renderTimedGrants(state, actions) {
  const grants = state.timed_grants || [];
  const sw = $("timed-switch");
  const execTokens = executableTokens(state);
  sw.classList.toggle("is-open", grants.length > 0);
  sw.setAttribute("aria-checked", grants.length > 0 ? "true" : "false");
  sw.setAttribute("aria-label", t("允许 Velk 自动执行"));
  sw.disabled = !grants.length && (!state.exec_enabled || !execTokens.length);
  show($("timed-add-row"), grants.length > 0 && execTokens.some((tk) => !grantOf(state, tk.id)));
  const list = $("timed-list");
  clear(list);
  if (!grants.length) {
    list.appendChild(el("div", "empty", t("当前没有限时自动批准。")));
    return;
  }
  for (const g of grants) {
    const row = el("div", "item timed-item");
    row.dataset.grantId = g.grant_id;
    const head = el("div", "item-head");
    head.appendChild(el("span", "item-title", g.token_label || g.token_id));
    head.appendChild(pill(tierText(g), tierTone(g)));
    row.appendChild(head);
    const meta = el("div", "item-meta");
    meta.appendChild(countdown(g.expires_at_ms, true, t("剩余")));
    if (g.running_jobs > 0) {
      meta.appendChild(document.createTextNode(" "));
      meta.appendChild(pill(t("运行中 · {0}", g.running_jobs), "pill-ok"));
    }
    row.appendChild(meta);
    const actionsRow = el("div", "actions");
    const revoke = el("button", "btn btn-small btn-danger", t("撤销"));
    revoke.type = "button";
    revoke.addEventListener("click", () => {
      if (g.running_jobs > 0 || g.active_sessions > 0) {
        actions.openRevoke([g.grant_id]);
      } else {
        revoke.disabled = true;
        actions.revokeTimed([g.grant_id], false, false).catch(() => {
          revoke.disabled = false;
        });
      }
    });
    actionsRow.appendChild(revoke);
    row.appendChild(actionsRow);
    list.appendChild(row);
  }
}

export function renderPager(node, page, total, size, onPage) {
  clear(node);
  const pages = Math.max(1, Math.ceil(total / size));
  if (pages <= 1) {
    show(node, false);
    return;
  }
  show(node, true);
  const button = (text, target, disabled, active) => {
    const b = el("button", "btn btn-small btn-ghost" + (active ? " active" : ""), text);
    b.type = "button";
    b.disabled = disabled;
    if (active) b.setAttribute("aria-current", "page");
    b.addEventListener("click", () => onPage(target));
    node.appendChild(b);
  };
  button(t("上一页"), page - 1, page <= 1, false);
  for (let p = 1; p <= pages; p++) button(String(p), p, false, p === page);
  button(t("下一页"), page + 1, page >= pages, false);
  node.appendChild(el("span", "muted", t("第 {0}/{1} 页 · 共 {2} 条", page, pages, total)));
}

export function renderSessions(state, view, actions) {
  const sessions = state.sessions || [];
  const list = $("sessions-list");
  clear(list);
  show($("revoke-sessions-btn"), sessions.length > 0);
  view.sessionsPage = clampPage(view.sessionsPage, sessions.length, SESSIONS_PAGE_SIZE);
  if (!sessions.length) list.appendChild(el("div", "empty", t("暂无文件夹授权。")));
  for (const s of pageOf(sessions, view.sessionsPage, SESSIONS_PAGE_SIZE)) {
    const row = el("div", "item");
    const head = el("div", "item-head");
    head.appendChild(el("span", "item-title", s.token_label || s.token_id));
    head.appendChild(s.expired ? el("span", "muted", t("已过期")) : countdown(s.expires_at_ms, true));
    row.appendChild(head);
    row.appendChild(el("div", "item-meta path", s.workspace_path || ""));
    const actionsRow = el("div", "actions");
    const b = el("button", "btn btn-small btn-ghost", s.expired ? t("移除") : t("撤销"));
    b.type = "button";
    b.addEventListener("click", () => {
      b.disabled = true;
      actions.revokeSessions({ token_id: s.token_id, workspace_path: s.workspace_path }).catch(() => {
        b.disabled = false;
      });
    });
    actionsRow.appendChild(b);
    row.appendChild(actionsRow);
    list.appendChild(row);
  }
  renderPager($("sessions-pagination"), view.sessionsPage, sessions.length, SESSIONS_PAGE_SIZE, (p) => {
    view.sessionsPage = p;
    renderSessions(state, view, actions);
  });
}

export function renderRecent(state, view) {
  const recent = state.recent_execs || [];
  const list = $("recent-list");
  clear(list);
  view.recentPage = clampPage(view.recentPage, recent.length, RECENT_PAGE_SIZE);
  if (!recent.length) list.appendChild(el("div", "empty", t("还没有运行过命令。")));
  for (const r of pageOf(recent, view.recentPage, RECENT_PAGE_SIZE)) {
    const row = el("div", "item recent-item");
    const head = el("div", "item-head");
    head.appendChild(el("span", "item-title", r.token_label || ""));
    const st = recentStatus(r);
    head.appendChild(pill(statusText(st.status) + (st.code !== null ? " (" + st.code + ")" : ""), st.tone));
    row.appendChild(head);
    row.appendChild(el("pre", "item-cmd mono", r.command || ""));
    row.appendChild(el("div", "item-meta path", (r.workspace_path || "") + (r.actor ? " · " + r.actor : "")));
    const moved = r.git_quarantined || [];
    if (moved.length) {
      const names = moved.map((m) => m.path + " (" + m.reason + ")").join(", ");
      row.appendChild(el("div", "item-meta item-warning", t("会运行程序的 Git 元数据已移到一旁：") + names));
    }
    list.appendChild(row);
  }
  renderPager($("recent-pagination"), view.recentPage, recent.length, RECENT_PAGE_SIZE, (p) => {
    view.recentPage = p;
    renderRecent(state, view);
  });
}

export function renderTokens(state, actions) {
  const tokens = state.tokens || [];
  const list = $("tokens-list");
  clear(list);
  if (!tokens.length) list.appendChild(el("div", "empty", t("暂无 Velk 令牌。")));
  for (const tk of tokens) {
    const row = el("div", "item");
    const head = el("div", "item-head");
    head.appendChild(el("span", "item-title", tk.display_name || tk.id));
    head.appendChild(el("span", "item-meta mono", tk.token_hint || ""));
    row.appendChild(head);
    const actionsRow = el("div", "actions");
    if (tk.enabled) {
      const b = el("button", "btn btn-small btn-danger", t("立即停用"));
      b.type = "button";
      b.addEventListener("click", () => actions.disableToken(tk.id, b));
      actionsRow.appendChild(b);
    } else {
      actionsRow.appendChild(pill(t("已停用"), "pill-outline"));
    }
    row.appendChild(actionsRow);
    list.appendChild(row);
  }
}
