// The revoke dialog: which timed grants to end, whether to stop their
// running commands and clear their folder sessions.
import { codeOf } from "./api";
import { $, clear, countdown, el, pill, show } from "./dom";
import { errorMessage } from "./format";
import { trapFocus } from "./focus-trap";
import { revokeSummary } from "./grants";
import { t } from "./texts";

const dialog = { selected: new Set(), submitting: false, release: null };
let currentState = () => ({});
let revokeTimed = async () => ({});

const grantsOf = () => currentState().timed_grants || [];

export function revokeDialogOpen() {
  return !$("rm-modal").classList.contains("hidden");
}

export function openRevokeDialog(ids) {
  const grants = grantsOf();
  if (!grants.length) return;
  const existing = new Set(grants.map((g) => g.grant_id));
  const chosen = (ids || []).filter((id) => existing.has(id));
  dialog.selected = new Set(chosen.length ? chosen : existing);
  $("rm-abort-checkbox").checked = true;
  $("rm-sessions-checkbox").checked = false;
  show($("rm-error"), false);
  dialog.submitting = false;
  show($("rm-modal"), true);
  renderRevokeDialog();
  if (dialog.release) dialog.release();
  dialog.release = trapFocus($("rm-card"), closeRevokeDialog);
  $("rm-confirm-btn").focus();
}

export function closeRevokeDialog() {
  if (!revokeDialogOpen()) return;
  show($("rm-modal"), false);
  const release = dialog.release;
  dialog.release = null;
  if (release) release();
}

export function renderRevokeDialog() {
  const grants = grantsOf();
  if (!grants.length) {
    closeRevokeDialog();
    return;
  }
  const existing = new Set(grants.map((g) => g.grant_id));
  for (const id of [...dialog.selected]) if (!existing.has(id)) dialog.selected.delete(id);
  const list = $("rm-grant-list");
  clear(list);
  for (const g of grants) {
    const row = el("label", "check");
    const input = el("input");
    input.type = "checkbox";
    input.value = g.grant_id;
    input.checked = dialog.selected.has(g.grant_id);
    input.addEventListener("change", () => {
      if (input.checked) dialog.selected.add(g.grant_id);
      else dialog.selected.delete(g.grant_id);
      renderRevokeDialog();
    });
    row.appendChild(input);
    row.appendChild(el("span", "item-title", g.token_label || g.token_id));
    row.appendChild(g.running_jobs > 0 ? pill(t("运行中 · {0}", g.running_jobs), "pill-ok") : pill(t("空闲"), "pill-outline"));
    row.appendChild(pill(g.tier === "full" ? t("完全") : t("沙箱"), g.tier === "full" ? "pill-risk-high" : "pill-warn"));
    row.appendChild(countdown(g.expires_at_ms, true));
    if (g.running_preview) row.appendChild(el("span", "item-meta mono", g.running_preview));
    list.appendChild(row);
  }
  const s = revokeSummary(grants, dialog.selected, $("rm-abort-checkbox").checked);
  $("rm-toggle-all-btn").textContent = s.all ? t("全不选") : t("全选");
  const withRunning = grants.filter((g) => g.running_jobs > 0);
  show($("rm-select-running-btn"), withRunning.length > 0 && withRunning.length < grants.length);
  show($("rm-pick-all-btn"), grants.length > 1 && !s.all);
  $("rm-selected-count").textContent = t("已选 {0}/{1}", s.selected.length, grants.length);
  $("rm-abort-label").textContent = t("同时停止所选 Velk 令牌正在运行的全部命令（{0}）", s.running);
  show($("rm-abort-row"), s.running > 0);
  $("rm-sessions-label").textContent = t("同时清除 4 小时项目会话（{0}）", s.sessions);
  show($("rm-sessions-row"), s.sessions > 0);
  const box = $("rm-warning-box");
  if (s.warning) box.textContent = t(...s.warning);
  show(box, Boolean(s.warning));
  box.classList.toggle("warn-red", s.aborting);
  const confirm = $("rm-confirm-btn");
  confirm.disabled = !s.selected.length || dialog.submitting;
  confirm.textContent = t(...s.confirm);
  const warn = $("rm-warn-icon");
  warn.classList.toggle("warn-red", s.aborting);
  warn.classList.toggle("warn-amber", !s.aborting);
}

async function submit() {
  const s = revokeSummary(grantsOf(), dialog.selected, $("rm-abort-checkbox").checked);
  if (!s.selected.length || dialog.submitting) return;
  dialog.submitting = true;
  renderRevokeDialog();
  try {
    await revokeTimed(
      s.selected.map((g) => g.grant_id),
      s.aborting,
      s.sessions > 0 && $("rm-sessions-checkbox").checked,
    );
    dialog.submitting = false;
    closeRevokeDialog();
  } catch (err) {
    dialog.submitting = false;
    const box = $("rm-error");
    box.textContent = errorMessage(codeOf(err));
    show(box, true);
    renderRevokeDialog();
  }
}

// A selection button: `pick` chooses from the live grants.
function onSelection(id, pick) {
  $(id).addEventListener("click", () => {
    dialog.selected = new Set(pick(grantsOf()).map((g) => g.grant_id));
    renderRevokeDialog();
  });
}

export function wireRevokeDialog(stateOf, revoke) {
  currentState = stateOf;
  revokeTimed = revoke;
  const modal = $("rm-modal");
  $("rm-close-btn").addEventListener("click", closeRevokeDialog);
  $("rm-cancel-btn").addEventListener("click", closeRevokeDialog);
  modal.addEventListener("click", (ev) => {
    if (ev.target === modal) closeRevokeDialog();
  });
  $("rm-confirm-btn").addEventListener("click", submit);
  onSelection("rm-toggle-all-btn", (grants) => (dialog.selected.size === grants.length ? [] : grants));
  onSelection("rm-select-running-btn", (grants) => grants.filter((g) => g.running_jobs > 0));
  onSelection("rm-pick-all-btn", (grants) => grants);
  $("rm-abort-checkbox").addEventListener("change", renderRevokeDialog);
}
