// What the console shows for the facts of its state: pure functions of
// their arguments (and the current language), the rendering's vocabulary.
import { isHighRisk, riskLevel } from "../../frontend/src/lib/approval-labels";
import { t } from "./texts";

function pad(n) {
  return n < 10 ? "0" + n : String(n);
}

// mm:ss, hh:mm:ss when hours are forced or reached, "Nd hh:mm:ss" past a day.
export function formatDuration(ms, forceHours) {
  const total = Math.max(0, Math.ceil(ms / 1000));
  const days = Math.floor(total / 86400);
  const h = Math.floor((total % 86400) / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  if (days > 0) return t("{0}天", days) + " " + pad(h) + ":" + pad(m) + ":" + pad(s);
  if (forceHours || h > 0) return pad(h) + ":" + pad(m) + ":" + pad(s);
  return pad(m) + ":" + pad(s);
}

export function agentLabel(a) {
  return a.velk_name || a.token_note || a.token_hint || a.token_id || "";
}

// The target PC as the header names it: the back end answers the product
// name when the computer has no device name, which the brand beside it
// already shows, so the header says that the name is missing instead.
export function hostText(hostName) {
  const name = (hostName || "").trim();
  return name && name !== "Quorvane" ? name : t("未设置设备名称");
}

export function tokenLabel(tk) {
  return (tk.display_name || tk.id) + (tk.token_hint ? " (" + tk.token_hint + ")" : "");
}

// A pending command's risk as the desktop dialog shows it: the level's
// label and tone, the sandbox badge, and the "Allow once" button's colour
// (danger for high risk, where Deny is the safe choice).
export function riskOf(a) {
  const high = isHighRisk(a);
  const r = riskLevel(a);
  const level = { text: t(r.text), tone: { high: "pill-risk-high", medium: "pill-risk-medium", low: "pill-ok" }[r.level] };
  const sandbox = a.sandboxed
    ? { text: t("写入受限沙盒"), tone: "pill-outline" }
    : { text: t("非沙盒（高风险）"), tone: "pill-risk-high" };
  return { high, level, sandbox, allowClass: high ? "btn-danger" : "btn-ok" };
}

// Whether a decision on this approval asks for the high-risk password.
export function needsPin(hasPin, a) {
  return Boolean(hasPin) && (a.tier === "always" || !a.sandboxed);
}

// A recent execution's status: a completed run with a non-zero exit code
// shows as exited; failures read red, success green, the rest neutral.
export function recentStatus(r) {
  let status = r.status;
  const hasCode = typeof r.exit_code === "number";
  if (status === "completed" && hasCode && r.exit_code !== 0) status = "exited_nonzero";
  const bad = ["failed", "denied", "timed_out", "expired", "exited_nonzero"].includes(status);
  const tone = bad ? "pill-risk-high" : status === "completed" ? "pill-ok" : "pill-outline";
  return { status, code: hasCode ? r.exit_code : null, tone };
}

// The badge of how the console is reached. "Public HTTPS" only when this
// page really came over HTTPS: the same console opened over plain HTTP on
// the machine itself is local, whatever the tunnel is.
export function exposureText(exposure, protocol) {
  if (!exposure) return null;
  if (protocol !== "https:") return t("本机");
  if (exposure === "tailnet") return t("Tailnet 私有");
  if (exposure === "public") return t("公网 HTTPS");
  return t("本机");
}

export function platformTag(userAgent) {
  const ua = (userAgent || "").toLowerCase();
  let sys = "Web";
  if (ua.includes("iphone")) sys = "iOS";
  else if (ua.includes("ipad")) sys = "iPadOS";
  else if (ua.includes("android")) sys = "Android";
  else if (ua.includes("macintosh") || ua.includes("mac os")) sys = "macOS";
  else if (ua.includes("windows")) sys = "Windows";
  else if (ua.includes("linux")) sys = "Linux";
  let browser = "Browser";
  if (ua.includes("edg/")) browser = "Edge";
  else if (ua.includes("chrome/")) browser = "Chrome";
  else if (ua.includes("firefox/")) browser = "Firefox";
  else if (ua.includes("safari/")) browser = "Safari";
  return sys + " · " + browser;
}

export function deviceNameGuess(userAgent) {
  const ua = userAgent || "";
  if (/iPhone/i.test(ua)) return "iPhone Safari";
  if (/iPad/i.test(ua)) return "iPad Safari";
  return platformTag(ua).replace(" · ", " ");
}

// A typed pairing code: upper case, letters and digits only, in groups of four.
export function groupPairingCode(raw) {
  const clean = String(raw).toUpperCase().replace(/[^A-Z0-9]/g, "").slice(0, 12);
  const groups = [];
  for (let i = 0; i < clean.length; i += 4) groups.push(clean.slice(i, i + 4));
  return groups.join("-");
}

export function errorMessage(code, retry) {
  switch (code) {
    case "invalid_duration":
      return t("请输入允许范围内的整数。");
    case "exec_disabled":
      return t("没有已启用且具有命令执行权限的 Velk 令牌");
    case "invalid_code":
      return t("配对码无效或已过期，请在目标电脑上重新生成。");
    case "pairing_locked":
      return t("失败次数过多，配对已锁定（剩余 {0} 秒），配对码已失效。", retry === undefined || retry === null ? 60 : retry);
    case "rate_limited":
      return t("请求过于频繁，请稍后再试。");
    case "device_limit":
      return t("已达到设备上限（16 台），请先在目标电脑上移除旧设备。");
    case "pin_required":
      return t("需要输入高风险确认密码。");
    case "pin_invalid":
      return t("确认密码不正确。");
    case "pin_locked":
      return t("密码错误次数过多，已锁定 5 分钟。");
    case "save_failed":
      return t("目标电脑无法保存更改，会话仍然有效，请重试。");
    default:
      return t("操作失败：") + (code || "unknown");
  }
}
