// The approval console: pairing, then the live view of pending approvals,
// grants, tokens and recent executions, kept current by long polling.
import { apiGet, apiPost, ApiError, codeOf, isSentence, onState, pair, setCsrf } from "./api";
import { $, el, show, tickAll, toast } from "./dom";
import { deviceNameGuess, errorMessage, exposureText, groupPairingCode, hostText, platformTag, agentLabel } from "./format";
import { newPending } from "./grants";
import { renderBanner, renderPending, renderRecent, renderSessions, renderTimedGrants, renderTokens } from "./render";
import { closeRevokeDialog, openRevokeDialog, renderRevokeDialog, revokeDialogOpen, wireRevokeDialog } from "./revoke-dialog";
import { closeTimedDialog, openTimedDialog, timedDialogOpen, updateTimedDialog, wireTimedDialog } from "./timed-dialog";
import { currentLang, initialLang, LANG_KEY, setLang, t } from "./texts";

const POLL_WAIT_MS = 20000;
const ALERTS_KEY = "qv_approval_alerts";

function safeGet(key) {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}
function safeSet(key, value) {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    /* private mode */
  }
}

const app = {
  state: null,
  seq: 0,
  poll: { controller: null, running: false, generation: 0 },
  alertsEnabled: safeGet(ALERTS_KEY) === "1",
  knownPendingIds: new Set(),
  view: { recentPage: 1, sessionsPage: 1 },
  bootstrapDelay: 3000,
  bootstrapStarted: false,
  audio: null,
  loggingOut: false,
};
const stateNow = () => app.state || {};
const guessDeviceName = () => deviceNameGuess(navigator.userAgent);

function setConn(mode) {
  const badge = $("conn-badge");
  if (!mode) {
    show(badge, false);
    return;
  }
  badge.textContent = mode === "live" ? t("实时监听中") : t("正在重新连接…");
  badge.className = "pill " + (mode === "live" ? "pill-ok" : "pill-warn");
}

// ---- static texts and language ----
const STATIC_TEXT = {
  "subtitle-text": "跨设备远程命令审批台",
  "pair-title": "绑定审批设备",
  "pair-desc": "在目标电脑的 Quorvane 中（文件访问 → 远程审批）生成一次性配对码，并在下方输入（3 分钟内有效）。",
  "pair-code-label": "配对码",
  "pair-device-label": "设备名称",
  "pair-submit-btn": "验证并绑定此浏览器",
  "pair-security-note": "安全提示：此页面与 Velk 令牌相互隔离，只能审批命令或紧急停止，Velk 无法访问或篡改它。",
  "pending-sub": "等待你决定的命令。在此处或目标电脑上，先做出的决定生效。",
  "recent-title": "最近执行",
  "recent-sub": "Velk 在目标电脑上最近运行的命令。",
  "timed-title": "允许 Velk 自动执行",
  "timed-badge": "限时",
  "timed-sub": "在限定时间内，所选 Velk 的命令无需审批即可运行。",
  "timed-add-btn": "为其他 Velk 开启",
  "sessions-title": "4 小时文件夹授权",
  "sessions-sub": "“本项目内允许”后，这些文件夹中的命令无需再次审批。",
  "revoke-sessions-btn": "全部撤销",
  "tokens-title": "紧急停用",
  "tokens-sub": "立即停用某个 Velk 令牌：其命令停止运行，在目标电脑上重新启用前无法再访问。",
  "logout-btn": "退出并解绑",
  "timed-banner-kill": "撤销",
  "tm-token-label": "Velk",
  "tm-tier-label": "范围",
  "tm-tier-sandbox": "仅沙箱",
  "tm-tier-full": "完全",
  "tm-duration-label": "时长",
  "tm-preset-900": "15 分钟",
  "tm-preset-1800": "30 分钟",
  "tm-preset-3600": "1 小时",
  "tm-preset-custom": "按小时",
  "tm-preset-custom-days": "按天",
  "tm-hours-unit": "小时（1-24）",
  "tm-days-unit": "天（1-7）",
  "tm-pin-label": "高风险确认密码",
  "tm-cancel-btn": "取消",
  "tm-duration-error": "请输入允许范围内的整数。",
  "tm-disclaimer": "完全自动批准会让 Velk 在沙箱外、不经询问地在目标电脑上运行任何命令。失误或滥用可能删除或泄露数据。请只在你关注的工作中开启，并尽量缩短时长。",
  "rm-title": "撤销限时自动批准",
  "rm-lead": "选择要结束的授权。之后命令将重新需要审批。",
  "rm-list-label": "授权",
  "rm-select-running-btn": "选择运行中的",
  "rm-cancel-btn": "取消",
  "rm-pick-all-btn": "全部撤销",
};

function applyStaticCopy() {
  document.documentElement.lang = currentLang();
  for (const [id, key] of Object.entries(STATIC_TEXT)) $(id).textContent = t(key);
  $("tm-pin-input").placeholder = t("输入高风险确认密码");
  for (const id of ["tm-close-btn", "rm-close-btn"]) $(id).setAttribute("aria-label", t("关闭|action"));
  $("notify-btn").textContent = app.alertsEnabled ? t("提醒已开启") : t("开启提醒");
  for (const item of $("lang-menu").querySelectorAll("[data-lang]")) item.classList.toggle("active", item.dataset.lang === currentLang());
  if (app.state && app.state.authenticated) setConn(app.poll.running ? "live" : null);
}

function setLangMenu(open) {
  show($("lang-menu"), open);
  $("lang-toggle-btn").setAttribute("aria-expanded", open ? "true" : "false");
  if (open) {
    const active = $("lang-menu").querySelector(".active") || $("lang-menu").querySelector("button");
    if (active) active.focus();
  }
}

function chooseLang(next) {
  setLang(next);
  safeSet(LANG_KEY, next);
  setLangMenu(false);
  applyStaticCopy();
  if (app.state) render(app.state);
}

// ---- bootstrap and polling ----
const unauthenticated = () => ({ authenticated: false });

async function bootstrap() {
  if (app.state && app.state.authenticated) return;
  if (!app.bootstrapStarted) {
    app.bootstrapStarted = true;
    $("pair-device-input").value = guessDeviceName();
    applyStaticCopy();
  }
  try {
    const state = await apiGet("/api/state");
    app.bootstrapDelay = 3000;
    applyState(state);
    if (state.authenticated) {
      setConn("live");
      startPolling();
    }
  } catch (err) {
    const status = err instanceof ApiError ? err.status : 0;
    if ([0, 502, 503, 504].includes(status)) {
      setConn("retry");
      const wait = app.bootstrapDelay;
      app.bootstrapDelay = Math.min(app.bootstrapDelay * 2, 10000);
      setTimeout(bootstrap, wait);
    } else {
      setConn(null);
      if (!app.state) applyState(unauthenticated());
    }
  }
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function startPolling() {
  const poll = app.poll;
  if (poll.running) return;
  poll.running = true;
  poll.generation += 1;
  const generation = poll.generation;
  let backoff = 1000;
  const active = () => poll.running && generation === poll.generation;
  const loop = async () => {
    while (active()) {
      poll.controller = new AbortController();
      try {
        const state = await apiGet(
          "/api/poll?since=" + encodeURIComponent(app.seq) + "&wait_ms=" + POLL_WAIT_MS,
          poll.controller.signal,
        );
        if (!active()) return;
        backoff = 1000;
        setConn("live");
        applyState(state);
      } catch (err) {
        if (!active()) return;
        if (err && err.name === "AbortError") return;
        if (err instanceof ApiError && (err.status === 401 || err.status === 404)) {
          stopPolling();
          applyState(unauthenticated());
          toast(t("此浏览器会话已被撤销，请重新配对。"));
          return;
        }
        setConn("retry");
        const wait = backoff;
        backoff = Math.min(backoff * 2, 10000);
        await sleep(wait);
      }
    }
  };
  loop();
}

function stopPolling() {
  const poll = app.poll;
  poll.running = false;
  poll.generation += 1;
  if (poll.controller) {
    poll.controller.abort();
    poll.controller = null;
  }
}

// ---- state ----
function applyState(next) {
  if (!next || !next.authenticated) {
    app.state = unauthenticated();
    setCsrf("");
    app.seq = 0;
    app.view.recentPage = 1;
    app.view.sessionsPage = 1;
    app.knownPendingIds = new Set();
    stopPolling();
    closeTimedDialog();
    closeRevokeDialog();
    setConn(null);
    for (const id of ["host-label", "exposure-badge", "device-rename-btn", "notify-btn", "logout-btn", "timed-banner"])
      show($(id), false);
    show($("console-view"), false);
    show($("pair-view"), true);
    return;
  }
  app.state = next;
  if (next.csrf_token) setCsrf(next.csrf_token);
  if (typeof next.seq === "number") app.seq = next.seq;
  const { fresh, ids } = newPending(app.knownPendingIds, next.pending_approvals);
  for (const a of fresh) raiseAlert(a);
  app.knownPendingIds = ids;
  show($("pair-view"), false);
  show($("console-view"), true);
  render(next);
}

const actions = {
  decide,
  revokeTimed,
  openRevoke: openRevokeDialog,
  revokeSessions,
  disableToken,
};

function render(state) {
  if (!state || !state.authenticated) return;
  $("host-label").replaceChildren(el("span", "phone-hidden", t("目标电脑：")), document.createTextNode(hostText(state.host_name)));
  show($("host-label"), true);
  const exposure = $("exposure-badge");
  const badge = exposureText(state.exposure, window.location.protocol);
  exposure.textContent = badge || "";
  show(exposure, Boolean(badge));
  const device = state.device && state.device.label ? state.device.label : guessDeviceName();
  // On a phone the prefixes are hidden to keep the header on two rows; the
  // button's name keeps its prefix.
  const rename = $("device-rename-btn");
  rename.replaceChildren(el("span", "phone-hidden", t("审批设备：")), document.createTextNode(device));
  rename.setAttribute("aria-label", t("审批设备：") + device);
  for (const id of ["device-rename-btn", "notify-btn", "logout-btn"]) show($(id), true);
  $("notify-btn").textContent = app.alertsEnabled ? t("提醒已开启") : t("开启提醒");
  renderBanner(state);
  renderPending(state, actions);
  renderTimedGrants(state, actions);
  if (timedDialogOpen()) updateTimedDialog();
  if (revokeDialogOpen()) renderRevokeDialog();
  renderSessions(state, app.view, actions);
  renderTokens(state, actions);
  renderRecent(state, app.view);
}

// ---- alerts ----
function beep() {
  try {
    const Ctx = window.AudioContext || window.webkitAudioContext;
    if (!Ctx) return;
    if (!app.audio) app.audio = new Ctx();
    if (app.audio.state === "suspended") app.audio.resume();
    const osc = app.audio.createOscillator();
    const gain = app.audio.createGain();
    osc.type = "sine";
    osc.frequency.value = 880;
    gain.gain.value = 0.08;
    osc.connect(gain);
    gain.connect(app.audio.destination);
    osc.start();
    osc.stop(app.audio.currentTime + 0.18);
  } catch {
    /* no audio */
  }
}

function raiseAlert(approval) {
  if (!app.alertsEnabled) return;
  beep();
  try {
    if (window.Notification && Notification.permission === "granted")
      new Notification(t("Quorvane 有命令等待审批"), { body: agentLabel(approval) + ": " + (approval.command || ""), tag: approval.id });
  } catch {
    /* notifications unavailable */
  }
}

function toggleAlerts() {
  app.alertsEnabled = !app.alertsEnabled;
  safeSet(ALERTS_KEY, app.alertsEnabled ? "1" : "0");
  $("notify-btn").textContent = app.alertsEnabled ? t("提醒已开启") : t("开启提醒");
  if (app.alertsEnabled && window.Notification && Notification.permission === "default") {
    try {
      Notification.requestPermission();
    } catch {
      /* ignored */
    }
  }
}

// ---- decisions, revocations, tokens ----
async function decide(id, decision, pinInput, buttons) {
  for (const b of buttons) b.disabled = true;
  const payload = { decision };
  if (decision !== "deny" && pinInput && pinInput.value) payload.pin = pinInput.value;
  try {
    await apiPost("/api/approvals/" + encodeURIComponent(id) + "/decide", payload);
    toast(t("审批决定已提交。"));
  } catch (err) {
    for (const b of buttons) b.disabled = false;
    toast(errorMessage(codeOf(err)));
  }
}

async function revokeTimed(ids, abortRunning, clearSessions) {
  try {
    const body = await apiPost("/api/timed-grants/revoke", { grant_ids: ids, abort_running: abortRunning, clear_sessions: clearSessions });
    const o = body.outcome || {};
    const parts = [];
    if (o.revoked_grants) parts.push(t("已撤销授权：{0}", o.revoked_grants));
    if (o.skipped_grants) parts.push(t("已跳过变更或过期的授权：{0}", o.skipped_grants));
    if (o.aborted_jobs) parts.push(t("已停止命令：{0}", o.aborted_jobs));
    if (o.cleared_sessions) parts.push(t("已清除会话：{0}", o.cleared_sessions));
    toast(parts.length ? parts.join(" · ") : t("没有可撤销的授权"));
    return body;
  } catch (err) {
    toast(errorMessage(codeOf(err)));
    throw err;
  }
}

async function revokeSessions(payload) {
  try {
    const body = await apiPost("/api/sessions/revoke", payload);
    toast(t("4 小时文件夹授权已撤销。"));
    return body;
  } catch (err) {
    toast(errorMessage(codeOf(err)));
    throw err;
  }
}

async function disableToken(id, button) {
  button.disabled = true;
  try {
    await apiPost("/api/tokens/" + encodeURIComponent(id) + "/disable", {});
    toast(t("Velk 已停用，正在运行的命令已中止。"));
  } catch (err) {
    button.disabled = false;
    toast(errorMessage(codeOf(err)));
  }
}

// ---- rename and sign-out ----
async function renameDevice() {
  const current = app.state && app.state.device ? app.state.device.label : "";
  const answer = window.prompt(t("重命名此审批设备（显示在目标电脑的设备列表中）："), current || "");
  if (answer === null) return;
  const label = answer.trim();
  if (!label || label === current) return;
  try {
    await apiPost("/api/device-name", { label });
    toast(t("设备名称已同步到目标电脑。"));
  } catch (err) {
    toast(isSentence(err) ? err.code : errorMessage(codeOf(err)));
  }
}

async function logout() {
  if (app.loggingOut) return;
  app.loggingOut = true;
  const btn = $("logout-btn");
  btn.disabled = true;
  stopPolling();
  try {
    await apiPost("/api/logout", {});
    applyState(unauthenticated());
  } catch (err) {
    if (err instanceof ApiError && (err.status === 401 || err.status === 404)) {
      applyState(unauthenticated());
    } else {
      toast(errorMessage(codeOf(err)));
      startPolling();
    }
  }
  app.loggingOut = false;
  btn.disabled = false;
}

// ---- pairing ----
async function submitPairing(ev) {
  ev.preventDefault();
  const error = $("pair-error");
  const button = $("pair-submit-btn");
  show(error, false);
  button.disabled = true;
  const payload = { code: $("pair-code-input").value.trim(), platform: platformTag(navigator.userAgent) };
  const label = $("pair-device-input").value.trim();
  if (label) payload.label = label;
  try {
    const { ok, body } = await pair(payload);
    if (!ok) {
      error.textContent = errorMessage(body.error, body.retry_after_sec);
      show(error, true);
    } else {
      $("pair-code-input").value = "";
      applyState(body);
      setConn("live");
      startPolling();
    }
  } catch {
    error.textContent = errorMessage("network");
    show(error, true);
  }
  button.disabled = false;
}

// ---- wiring ----
function wire() {
  onState(applyState);
  $("pair-code-input").addEventListener("input", () => {
    const input = $("pair-code-input");
    input.value = groupPairingCode(input.value);
  });
  $("pair-form").addEventListener("submit", submitPairing);
  $("lang-toggle-btn").addEventListener("click", (ev) => {
    ev.stopPropagation();
    setLangMenu($("lang-menu").classList.contains("hidden"));
  });
  for (const item of $("lang-menu").querySelectorAll("[data-lang]"))
    item.addEventListener("click", () => {
      chooseLang(item.dataset.lang);
      $("lang-toggle-btn").focus();
    });
  $("device-rename-btn").addEventListener("click", renameDevice);
  $("notify-btn").addEventListener("click", toggleAlerts);
  $("logout-btn").addEventListener("click", logout);
  $("timed-banner-kill").addEventListener("click", () => openRevokeDialog(null));
  $("timed-switch").addEventListener("click", () => {
    if ((stateNow().timed_grants || []).length) openRevokeDialog(null);
    else openTimedDialog();
  });
  $("timed-add-btn").addEventListener("click", openTimedDialog);
  $("revoke-sessions-btn").addEventListener("click", () => revokeSessions({}).catch(() => {}));
  wireTimedDialog(stateNow);
  wireRevokeDialog(stateNow, revokeTimed);
  document.addEventListener("keydown", (ev) => {
    if (ev.key === "Escape") setLangMenu(false);
  });
  document.addEventListener("click", (ev) => {
    if (!$("lang-menu").contains(ev.target)) setLangMenu(false);
    const bubble = $("tm-disclaimer");
    if (!bubble.contains(ev.target)) show(bubble, false);
  });
  setInterval(tickAll, 1000);
}

setLang(initialLang(safeGet(LANG_KEY), navigator.languages && navigator.languages.length ? navigator.languages : [navigator.language || ""]));
wire();
bootstrap();
