// The timed auto-approve dialog: which Velk, sandbox or full, how long; the
// acknowledgement, the typed length for long grants, the password where
// the risk needs it, and a short wait before confirming.
import { apiPost, ApiError, codeOf } from "./api";
import { $, clear, el, pill, show, toast } from "./dom";
import { errorMessage, tokenLabel } from "./format";
import { trapFocus } from "./focus-trap";
import {
  applySelection,
  canConfirm,
  confirmDelay,
  durationSec,
  executableTokens,
  firstOffered,
  grantOf,
  longConfirm,
  pinNeeded,
  selectionAction,
} from "./grants";
import { t } from "./texts";

const dialog = {
  tier: "sandbox",
  preset: "1800",
  selected: new Set(),
  countdown: 0,
  timer: null,
  lastIntent: "",
  submitting: false,
  release: null,
};

let currentState = () => ({});

function form() {
  return { tier: dialog.tier, preset: dialog.preset, hours: $("tm-hours-input").value, days: $("tm-days-input").value };
}

export function timedDialogOpen() {
  return !$("tm-modal").classList.contains("hidden");
}

export function openTimedDialog() {
  const state = currentState();
  const first = firstOffered(state);
  if (!first) {
    toast(t("没有已启用且具有命令执行权限的 Velk 令牌"));
    return;
  }
  dialog.selected = new Set([first.id]);
  dialog.tier = "sandbox";
  dialog.preset = "1800";
  $("tm-hours-input").value = "2";
  $("tm-days-input").value = "3";
  $("tm-long-confirm-input").value = "";
  $("tm-ack-checkbox").checked = false;
  $("tm-pin-input").value = "";
  show($("tm-error"), false);
  show($("tm-disclaimer"), false);
  dialog.lastIntent = "";
  dialog.submitting = false;
  show($("tm-modal"), true);
  $("tm-modal").scrollTop = 0;
  updateTimedDialog();
  if (dialog.release) dialog.release();
  dialog.release = trapFocus($("tm-card"), closeTimedDialog);
  const focus = $("tm-card").querySelector("select:not(.hidden), #tm-token-checklist:not(.hidden) input, #tm-tier-seg button");
  if (focus) focus.focus();
}

export function closeTimedDialog() {
  if (!timedDialogOpen()) return;
  show($("tm-modal"), false);
  if (dialog.timer) {
    clearInterval(dialog.timer);
    dialog.timer = null;
  }
  dialog.countdown = 0;
  const release = dialog.release;
  dialog.release = null;
  if (release) release();
}

function startCountdown(duration) {
  if (dialog.timer) {
    clearInterval(dialog.timer);
    dialog.timer = null;
  }
  dialog.countdown = confirmDelay(dialog.tier, duration);
  if (dialog.countdown > 0) {
    dialog.timer = setInterval(() => {
      dialog.countdown = Math.max(0, dialog.countdown - 1);
      if (dialog.countdown === 0) {
        clearInterval(dialog.timer);
        dialog.timer = null;
      }
      updateConfirm();
    }, 1000);
  }
}

function renderTokenPicker(state, tokens) {
  const select = $("tm-token-select");
  const checklist = $("tm-token-checklist");
  const toolbar = $("tm-token-toolbar");
  const overwrite = $("tm-overwrite-hint");
  const granted = (id) => Boolean(grantOf(state, id));
  show($("tm-full-single-hint"), false);
  if (tokens.length === 1) {
    show(select, true);
    show(checklist, false);
    show(toolbar, false);
    clear(select);
    const only = tokens[0];
    if (!dialog.selected.has(only.id)) {
      const empty = el("option", null, t("请选择 Velk"));
      empty.value = "";
      select.appendChild(empty);
    }
    const opt = el("option", null, tokenLabel(only));
    opt.value = only.id;
    select.appendChild(opt);
    select.value = dialog.selected.has(only.id) ? only.id : "";
    overwrite.textContent = t("所选的 {0} 个 Velk 已有生效中的授权，将被更新。", 1);
    show(overwrite, dialog.selected.has(only.id) && granted(only.id));
    return;
  }
  show(select, false);
  show(checklist, true);
  clear(checklist);
  for (const tk of tokens) {
    const row = el("label", "check");
    const input = el("input");
    input.type = dialog.tier === "full" ? "radio" : "checkbox";
    input.name = "tm-token";
    input.value = tk.id;
    input.checked = dialog.selected.has(tk.id);
    input.addEventListener("change", () => {
      if (dialog.tier === "full") dialog.selected = new Set([tk.id]);
      else if (input.checked) dialog.selected.add(tk.id);
      else dialog.selected.delete(tk.id);
      updateTimedDialog();
    });
    row.appendChild(input);
    row.appendChild(el("span", null, tokenLabel(tk)));
    const g = grantOf(state, tk.id);
    if (g) row.appendChild(pill(t("生效中 · {0}", g.tier === "full" ? t("完全") : t("沙箱")), "pill-warn"));
    checklist.appendChild(row);
  }
  const selected = tokens.filter((tk) => dialog.selected.has(tk.id));
  $("tm-selected-count").textContent = t("已选 {0}/{1}", selected.length, tokens.length);
  if (dialog.tier === "full") {
    show(toolbar, false);
    const hint = $("tm-full-single-hint");
    hint.textContent = selected.length ? t("完全自动批准一次只能为一个 Velk 令牌开启。") : t("请选择一个 Velk 开启完全自动批准。");
    show(hint, true);
  } else {
    show(toolbar, true);
    const btn = $("tm-select-ungranted-btn");
    const action = selectionAction(state, tokens, dialog.selected);
    btn.textContent = action === "ungranted" ? t("选择尚未授权的") : action === "all" ? t("全选") : t("清除选择");
    btn.dataset.action = action;
  }
  const already = selected.filter((tk) => granted(tk.id)).length;
  overwrite.textContent = t("所选的 {0} 个 Velk 已有生效中的授权，将被更新。", already);
  show(overwrite, already > 0);
}

function renderAckLabel() {
  const label = $("tm-ack-label");
  clear(label);
  if (dialog.tier !== "full") {
    label.textContent = t("我了解沙箱自动批准的范围并确认开启");
    return;
  }
  const parts = t("我已充分了解{0}，并承担全部后果").split("{0}");
  label.appendChild(document.createTextNode(parts[0] || ""));
  const link = el("button", "link", t("风险与免责声明"));
  link.type = "button";
  link.addEventListener("click", (ev) => {
    ev.preventDefault();
    ev.stopPropagation();
    const bubble = $("tm-disclaimer");
    show(bubble, bubble.classList.contains("hidden"));
  });
  label.appendChild(link);
  label.appendChild(document.createTextNode(parts.slice(1).join("{0}")));
}

const CAPS = {
  full: [
    ["在沙箱外运行", "命令可以修改你的账户能修改的任何文件。"],
    ["包括高风险命令", "删除、推送和安装都将不经提示直接运行。"],
    ["责任仍在于你", "一旦发现异常，请立即在此页面或目标电脑上撤销。"],
  ],
  sandbox: [
    ["始终在沙箱内", "命令只能写入已授权的文件夹。"],
    ["无沙箱请求仍需审批", "任何要求离开沙箱的命令仍会等待你的决定。"],
    ["随时可以撤销", "可随时在此处或目标电脑上结束。"],
  ],
};

// Redraws the dialog for the current choices; a changed choice clears the
// acknowledgement and the typed length and restarts the wait.
export function updateTimedDialog() {
  const state = currentState();
  const tokens = executableTokens(state);
  if (dialog.tier === "full" && dialog.preset === "custom_days") dialog.preset = "1800";
  if (dialog.tier === "full" && dialog.selected.size > 1) dialog.selected = new Set();
  const known = new Set(tokens.map((tk) => tk.id));
  for (const id of [...dialog.selected]) if (!known.has(id)) dialog.selected.delete(id);
  const f = form();
  const intent = JSON.stringify([[...dialog.selected].sort(), f.tier, f.preset, f.hours, f.days]);
  const duration = durationSec(f);
  if (intent !== dialog.lastIntent) {
    dialog.lastIntent = intent;
    show($("tm-error"), false);
    $("tm-ack-checkbox").checked = false;
    $("tm-long-confirm-input").value = "";
    startCountdown(duration);
  }
  const full = dialog.tier === "full";
  $("tm-card").classList.toggle("tier-full", full);
  $("tm-card").classList.toggle("tier-sandbox", !full);
  $("tm-title").textContent = full ? t("开启完全自动批准") : t("开启沙箱自动批准");
  $("tm-lead").textContent = full
    ? t("到期前，此 Velk 的所有命令（包括无沙箱命令）都无需审批即可运行。")
    : dialog.selected.size > 1
      ? t("所选 {0} 个 Velk 令牌的沙箱内命令将在到期前无需审批即可运行。", dialog.selected.size)
      : t("到期前，此 Velk 的沙箱内命令无需审批即可运行。");
  CAPS[full ? "full" : "sandbox"].forEach(([title, desc], i) => {
    $("tm-cap" + (i + 1) + "-title").textContent = t(title);
    $("tm-cap" + (i + 1) + "-desc").textContent = t(desc);
  });
  const warn = $("tm-warn-icon");
  warn.classList.toggle("warn-red", full);
  warn.classList.toggle("warn-amber", !full);
  for (const b of $("tm-tier-seg").querySelectorAll("[data-tier]")) {
    b.classList.toggle("active", b.dataset.tier === dialog.tier);
    b.setAttribute("aria-pressed", b.dataset.tier === dialog.tier ? "true" : "false");
  }
  for (const b of $("tm-preset-seg").querySelectorAll("[data-sec]")) {
    b.classList.toggle("active", b.dataset.sec === dialog.preset);
    b.setAttribute("aria-pressed", b.dataset.sec === dialog.preset ? "true" : "false");
  }
  show($("tm-preset-custom-days"), !full);
  show($("tm-hours-row"), dialog.preset === "custom");
  show($("tm-days-row"), dialog.preset === "custom_days");
  show($("tm-duration-error"), duration === 0);
  const expected = longConfirm(dialog.tier, duration);
  show($("tm-long-confirm-row"), Boolean(expected));
  if (expected) {
    $("tm-long-confirm-label").textContent = t(expected.label, expected.value);
    $("tm-long-confirm-input").placeholder = t("输入 {0}", expected.value);
  }
  show($("tm-pin-row"), pinNeeded(state.has_pin, dialog.tier, duration));
  renderTokenPicker(state, tokens);
  renderAckLabel();
  updateConfirm();
}

function confirmable() {
  return canConfirm({
    form: form(),
    selected: dialog.selected.size,
    acknowledged: $("tm-ack-checkbox").checked,
    typed: $("tm-long-confirm-input").value,
    pin: $("tm-pin-input").value,
    hasPin: currentState().has_pin,
    countdown: dialog.countdown,
    submitting: dialog.submitting,
  });
}

function updateConfirm() {
  const btn = $("tm-confirm-btn");
  btn.disabled = !confirmable();
  btn.textContent = dialog.countdown > 0 ? t("确认（{0} 秒）", dialog.countdown) : t("确认");
  btn.className = "btn " + (dialog.tier === "full" ? "btn-danger" : "btn-warn");
}

async function submit() {
  updateConfirm();
  if (!confirmable()) return;
  const tokens = executableTokens(currentState()).filter((tk) => dialog.selected.has(tk.id));
  const payload = { token_ids: tokens.map((tk) => tk.id), tier: dialog.tier, duration_sec: durationSec(form()), confirmed: true };
  const pin = $("tm-pin-input").value.trim();
  if (pin) payload.pin = pin;
  dialog.submitting = true;
  updateConfirm();
  try {
    await apiPost("/api/timed-grants", payload);
    dialog.submitting = false;
    closeTimedDialog();
    toast(t("限时自动批准已开启。"));
  } catch (err) {
    dialog.submitting = false;
    const box = $("tm-error");
    box.textContent =
      err instanceof ApiError && err.status === 400 && err.code && err.code.includes(" ") ? err.code : errorMessage(codeOf(err));
    show(box, true);
    box.scrollIntoView({ block: "nearest" });
    updateConfirm();
  }
}

export function wireTimedDialog(stateOf) {
  currentState = stateOf;
  const modal = $("tm-modal");
  $("tm-close-btn").addEventListener("click", closeTimedDialog);
  $("tm-cancel-btn").addEventListener("click", closeTimedDialog);
  modal.addEventListener("click", (ev) => {
    if (ev.target === modal) closeTimedDialog();
  });
  $("tm-confirm-btn").addEventListener("click", submit);
  $("tm-token-select").addEventListener("change", () => {
    const v = $("tm-token-select").value;
    dialog.selected = v ? new Set([v]) : new Set();
    updateTimedDialog();
  });
  $("tm-select-ungranted-btn").addEventListener("click", () => {
    const state = currentState();
    dialog.selected = applySelection(state, executableTokens(state), $("tm-select-ungranted-btn").dataset.action);
    updateTimedDialog();
  });
  for (const b of $("tm-tier-seg").querySelectorAll("[data-tier]"))
    b.addEventListener("click", () => {
      dialog.tier = b.dataset.tier;
      updateTimedDialog();
    });
  for (const b of $("tm-preset-seg").querySelectorAll("[data-sec]"))
    b.addEventListener("click", () => {
      dialog.preset = b.dataset.sec;
      updateTimedDialog();
    });
  $("tm-hours-input").addEventListener("input", updateTimedDialog);
  $("tm-days-input").addEventListener("input", updateTimedDialog);
  $("tm-ack-checkbox").addEventListener("change", updateConfirm);
  $("tm-long-confirm-input").addEventListener("input", updateConfirm);
  $("tm-pin-input").addEventListener("input", updateConfirm);
}
