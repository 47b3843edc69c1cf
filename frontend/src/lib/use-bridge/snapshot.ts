// The parts of the desktop snapshot that the page reads so far. Every key
// is optional: the page copes with a back end that does not send one yet.
export type Health = "Up" | "Degraded" | "Down" | "Paused" | "Unknown" | "Starting" | "Stopping" | "Conflict";

export interface ServiceStatus {
  health?: Health;
  api_up?: boolean;
  funnel_up?: boolean;
  enabled?: boolean;
  url?: string | null;
  last_check?: string | null;
  note?: string;
  api_port?: number;
}

export interface DesktopSnapshot {
  version?: string;
  profile?: string;
  run_id?: string;
  status?: ServiceStatus;
  desktop?: { language?: string } & Record<string, unknown>;
  index_status?: { state?: string };
  file_access?: { search?: string } | null;
  pending_approvals?: unknown[];
  timed_grants?: unknown[];
  remote_approval?: { pending_pairing?: unknown } | null;
  [key: string]: unknown;
}

// A "bridge-snapshot" event replaces the top-level keys it carries and keeps
// the others; before the first fetch answer there is nothing to merge into.
export function mergeSnapshotEvent(
  current: DesktopSnapshot | undefined,
  payload: unknown,
): DesktopSnapshot | undefined {
  if (!current || payload === null || typeof payload !== "object" || Array.isArray(payload)) return current;
  return { ...current, ...(payload as DesktopSnapshot) };
}

// While something is under way the page polls quickly.
export function inProgress(s: DesktopSnapshot | undefined): boolean {
  if (!s) return false;
  const index = s.index_status?.state;
  if (index === "indexing") return true;
  if (s.file_access && s.file_access.search !== "off" && index === "waiting") return true;
  if ((s.pending_approvals?.length ?? 0) > 0) return true;
  if ((s.timed_grants?.length ?? 0) > 0) return true;
  return Boolean(s.remote_approval?.pending_pairing);
}

export const FAST_POLL_MS = 1_500;
export const SLOW_POLL_MS = 15_000;

// Health words to the zh-CN keys of their labels.
export const HEALTH_LABELS: Record<Health, string> = {
  Up: "已配置连接",
  Degraded: "需要注意",
  Down: "文件服务异常",
  Paused: "已暂停",
  Unknown: "未检查",
  Starting: "启动中",
  Stopping: "暂停中",
  Conflict: "端口冲突",
};

export type Tone = "success" | "warning" | "error" | "neutral";

export function healthTone(health: Health | undefined): Tone {
  switch (health) {
    case "Up":
      return "success";
    case "Degraded":
    case "Starting":
    case "Stopping":
      return "warning";
    case "Down":
    case "Conflict":
      return "error";
    default:
      return "neutral";
  }
}
