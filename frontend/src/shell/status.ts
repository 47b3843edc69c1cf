import type { DesktopSnapshot, Tone } from "../lib/use-bridge";

export const START_CONNECTION = "startConnection";
export const PAUSE_CONNECTION = "pauseConnection";

// The public check failed: no live confirmation from the assistant, and the
// self-check that applies came out false (an inconclusive probe is not a failure).
export function publicCheckFailed(s: DesktopSnapshot): boolean {
  const status = s.status ?? {};
  if (s.agent_ready && status.agent_peer_verified_at) return false;
  if (s.agent_ready) return status.agent_public_verified === false && !status.agent_probe_inconclusive;
  return status.public_verified === false;
}

export interface HeaderStatus {
  label: string; // zh-CN key
  tone: Tone;
  spinner: boolean;
}

// The header's status badge: the first rule that holds.
export function headerStatus(s: DesktopSnapshot | undefined, busy: string | undefined): HeaderStatus {
  if (!s) return { label: "正在读取状态", tone: "neutral", spinner: true };
  const status = s.status ?? {};
  const health = status.health;
  if (busy === PAUSE_CONNECTION || health === "Stopping") return { label: "正在暂停", tone: "neutral", spinner: true };
  if (busy === START_CONNECTION || health === "Starting") return { label: "正在连接", tone: "neutral", spinner: true };
  if (s.access_configured && !s.connection_configured && !s.setup_error)
    return { label: "本地文件权限已保存", tone: "neutral", spinner: false };
  if (s.setup_error || !s.connection_configured) return { label: "需要完成设置", tone: "warning", spinner: false };
  if (health === "Conflict")
    return status.api_up
      ? { label: "连接需要注意", tone: "warning", spinner: false }
      : { label: "端口冲突", tone: "error", spinner: false };
  if (health === "Down") return { label: "连接失败", tone: "error", spinner: false };
  if (health === "Degraded") return { label: "请检查连接", tone: "warning", spinner: false };
  if (health === "Paused") return { label: "已暂停", tone: "neutral", spinner: false };
  if (health === "Up" && status.api_up && status.funnel_up) {
    if (status.tailscale_out_of_sync) return { label: "Tailscale 同步异常", tone: "warning", spinner: false };
    if (publicCheckFailed(s))
      return {
        label: s.desktop?.provider?.kind === "tailscale_serve" ? "端点检查失败" : "公网检查失败",
        tone: "warning",
        spinner: false,
      };
    return { label: s.profile === "development" ? "模拟已连接" : "已连接", tone: "success", spinner: false };
  }
  if (health === "Unknown") return { label: "状态待确认", tone: "warning", spinner: false };
  return { label: "连接待建立", tone: "warning", spinner: false };
}
