// The rules of the console's lists and of its two grant dialogs, apart from
// the page: which tokens can get a grant, paging, the pending approvals
// that are new, and what the timed-grant and revoke dialogs allow.

export const RECENT_PAGE_SIZE = 5;
export const SESSIONS_PAGE_SIZE = 5;

export function executableTokens(state) {
  return (state.tokens || []).filter((tk) => tk.enabled && tk.effective_exec);
}

export function grantOf(state, tokenId) {
  return (state.timed_grants || []).find((g) => g.token_id === tokenId) || null;
}

export function clampPage(page, total, size) {
  const pages = Math.max(1, Math.ceil(total / size));
  return Math.min(Math.max(1, page), pages);
}

export function pageOf(items, page, size) {
  return items.slice((page - 1) * size, page * size);
}

// The approvals not seen before (each raises an alert once) and the ids
// that are known from now on: exactly the current ones.
export function newPending(knownIds, pending) {
  const ids = new Set();
  const fresh = [];
  for (const a of pending || []) {
    ids.add(a.id);
    if (!knownIds.has(a.id)) fresh.push(a);
  }
  return { fresh, ids };
}

// ---- the timed-grant dialog ----
// `form` is { tier: "sandbox"|"full", preset: "900"|"1800"|"3600"|"custom"|"custom_days", hours, days }.

export function durationSec(form) {
  if (form.preset === "custom") {
    const h = String(form.hours).trim();
    if (!/^[0-9]+$/.test(h)) return 0;
    const hours = Number(h);
    return hours >= 1 && hours <= 24 ? hours * 3600 : 0;
  }
  if (form.preset === "custom_days") {
    const d = String(form.days).trim();
    if (form.tier !== "sandbox" || !/^[0-9]+$/.test(d)) return 0;
    const days = Number(d);
    return days >= 1 && days <= 7 ? days * 86400 : 0;
  }
  return Number(form.preset) || 0;
}

// A long grant is confirmed by typing its length: hours for full grants
// over 4 h, days for sandbox grants over a day.
export function longConfirm(tier, duration) {
  if (tier === "full" && duration > 14400)
    return { label: "完全自动批准超过 4 小时需要确认：请输入“{0}”", value: String(Math.round(duration / 3600)) };
  if (tier === "sandbox" && duration > 86400)
    return { label: "沙箱自动批准超过 24 小时需要确认：请输入“{0}”", value: String(Math.round(duration / 86400)) };
  return null;
}

export function pinNeeded(hasPin, tier, duration) {
  return Boolean(hasPin) && (tier === "full" || duration > 86400);
}

// Seconds the confirm button waits before it can be pressed.
export function confirmDelay(tier, duration) {
  if (tier === "full" || duration > 86400) return 5;
  return duration > 3600 ? 3 : 0;
}

// `input` is { form, selected (count), acknowledged, typed, pin, hasPin, countdown, submitting }.
export function canConfirm(input) {
  const duration = durationSec(input.form);
  if (input.submitting || duration === 0 || !input.acknowledged || !input.selected) return false;
  const expected = longConfirm(input.form.tier, duration);
  if (expected && String(input.typed).trim() !== expected.value) return false;
  if (pinNeeded(input.hasPin, input.form.tier, duration) && !input.pin) return false;
  return input.countdown === 0;
}

// The token first offered: one without a grant, else the first.
export function firstOffered(state) {
  const tokens = executableTokens(state);
  return tokens.find((tk) => !grantOf(state, tk.id)) || tokens[0] || null;
}

// The selection button's next action over the tokens.
export function selectionAction(state, tokens, selected) {
  if (tokens.some((tk) => !grantOf(state, tk.id) && !selected.has(tk.id))) return "ungranted";
  if (tokens.filter((tk) => selected.has(tk.id)).length < tokens.length) return "all";
  return "clear";
}

export function applySelection(state, tokens, action) {
  if (action === "ungranted") return new Set(tokens.filter((tk) => !grantOf(state, tk.id)).map((tk) => tk.id));
  if (action === "all") return new Set(tokens.map((tk) => tk.id));
  return new Set();
}

// ---- the revoke dialog ----

// What revoking the selected grants does: the counts, the warning and the
// confirm button's text (keys and their values).
export function revokeSummary(grants, selectedIds, abortChecked) {
  const selected = grants.filter((g) => selectedIds.has(g.grant_id));
  const all = selected.length === grants.length;
  const running = selected.reduce((n, g) => n + (g.running_jobs || 0), 0);
  const sessions = selected.reduce((n, g) => n + (g.active_sessions || 0), 0);
  const aborting = abortChecked && running > 0;
  let warning = null;
  if (selected.length && all)
    warning = aborting
      ? ["将撤销全部 {0} 项限时授权，并立即中止 {1} 个正在运行的命令。", selected.length, running]
      : ["将撤销全部 {0} 项限时授权，不影响正在运行的命令。", selected.length];
  else if (selected.length && aborting)
    warning = ["将撤销所选的 {0} 项限时授权，并立即中止 {1} 个正在运行的命令。", selected.length, running];
  const confirm = aborting ? ["撤销并停止（{0}）", running] : ["撤销（{0}）", selected.length];
  return { selected, all, running, sessions, aborting, warning, confirm };
}
