import type { SnapshotKey } from "./command-table.gen";

// The desktop snapshot as the page reads it. Keys the back end may not send
// yet are optional: the page copes with an older or partial back end.
export type Health = "Up" | "Degraded" | "Down" | "Paused" | "Unknown" | "Starting" | "Stopping" | "Conflict";
export type ProviderKind = "tailscale" | "tailscale_serve" | "cloudflare_named";
export type AccessMode = "off" | "folders" | "all_local";
export type RemoteApprovalMode = "remote_preferred" | "remote_only" | "both";

export interface ServiceStatus {
  health?: Health;
  api_up?: boolean;
  funnel_up?: boolean;
  url?: string | null;
  enabled?: boolean;
  last_check?: string | null;
  note?: string;
  api_port?: number;
  cloudflared_running?: boolean | null;
  cloudflare_diagnostic?: { message: string; time: string } | null;
  agent_probe_at?: string | null;
  public_verified?: boolean | null;
  agent_public_verified?: boolean | null;
  agent_probe_inconclusive?: boolean;
  agent_peer_verified_at?: string | null;
  tailscale_out_of_sync?: boolean;
  tailscale_health?: string[];
  effective_https_port?: number | null;
  relocated_from?: number | null;
}

export interface Scopes {
  search: boolean;
  read: boolean;
  write: boolean;
  exec: boolean;
}

export interface AgentTokenView {
  id: string;
  velk_name?: string | null;
  previous_velk_name?: string | null;
  velk_name_updated_at?: string | null;
  note?: string;
  token_hint?: string;
  enabled?: boolean;
  scopes?: Scopes;
  roots?: string[] | null;
  created_at?: string;
  last_used_at?: string | null;
  effective_search?: boolean;
  effective_read?: boolean;
  effective_write?: boolean;
  effective_exec?: boolean;
  effective_roots?: string[];
  has_effective_grant?: boolean;
  has_pending_secret?: boolean;
}

export interface FolderGrant {
  search: boolean;
  read: boolean;
  write: boolean;
}

export interface AccessPolicy {
  mode: "folders" | "full";
  roots: Record<string, string>;
  network_roots?: Record<string, string>;
  folder_grants?: Record<string, FolderGrant>;
  disks?: string[];
  search: AccessMode;
  read: AccessMode;
  write: AccessMode;
}

export interface PendingApproval {
  id: string;
  job_id?: string;
  token_id?: string;
  velk_name?: string | null;
  previous_velk_name?: string | null;
  token_note?: string;
  token_hint?: string;
  tier: "auto" | "session" | "always";
  allow_session?: boolean;
  root?: string;
  cwd?: string;
  workspace_path?: string;
  mode?: string;
  command: string;
  sandboxed?: boolean;
  risk_tags?: string[];
  reason?: string | null;
  created_at?: string;
  expires_at_ms: number;
}

export interface PendingSwitchRequest {
  id: string;
  token_id?: string;
  velk_name?: string | null;
  previous_velk_name?: string | null;
  token_note?: string;
  token_hint?: string;
  from_provider?: string;
  from_exposure?: string;
  from_https_port?: number | null;
  to_provider?: string;
  to_exposure?: string;
  to_https_port?: number | null;
  exposure_change?: string;
  address_will_change?: boolean;
  reason?: string;
  created_at?: string;
  expires_at_ms: number;
}

export interface RunningJobItem {
  job_id: string;
  command: string;
  workspace_path: string;
  started_at_ms: number;
}

export interface TimedGrant {
  grant_id: string;
  token_id?: string;
  token_label: string;
  tier: "full" | "sandbox";
  duration_sec?: number;
  created_at?: string;
  expires_at_ms: number;
  granted_by?: string;
  running_jobs?: number;
  running_preview?: string | null;
  running_job_items?: RunningJobItem[];
  active_sessions?: number;
}

export interface SessionApproval {
  token_id: string;
  token_label: string;
  workspace_path: string;
  expires_at_ms: number;
  expired?: boolean;
}

export interface ExecJob {
  job_id: string;
  token_id?: string;
  token_label?: string;
  command: string;
  workspace_path?: string;
  sandboxed?: boolean;
  tier?: string;
  status: string;
  exit_code?: number | null;
  approval_source?: string;
  actor?: string | null;
  created_at?: string;
  updated_at?: string;
}

export interface RemoteApprovalDevice {
  id: string;
  label: string;
  platform?: string;
  note?: string;
  icon?: string | null;
  created_at?: string;
  last_seen_at?: string | null;
  online?: boolean;
}

export interface RemoteApprovalStatus {
  enabled?: boolean;
  mode?: RemoteApprovalMode;
  has_pin?: boolean;
  pin_locked_until_ms?: number | null;
  active_clients?: number;
  devices?: RemoteApprovalDevice[];
  pending_pairing?: { label: string; created_at: string; expires_at_ms: number } | null;
}

export interface DeviceNameUpdate {
  id: string;
  pending: boolean;
}

export interface Provider {
  kind: ProviderKind;
  tunnel_id?: string;
  hostname?: string;
  https_port?: number;
}

export interface DesktopState {
  schema_version?: number;
  desired_enabled?: boolean;
  provider?: Provider;
  saved_cloudflare?: { tunnel_id: string; hostname: string };
  start_minimized?: boolean;
  close_to_tray?: boolean;
  update_notifications_enabled?: boolean;
  language?: string;
  device_name?: string;
  device_name_update?: DeviceNameUpdate | null;
  exec_enabled?: boolean;
  remote_approval_enabled?: boolean;
  remote_approval_mode?: RemoteApprovalMode;
  legacy_api_enabled?: boolean;
  permission_mode?: string;
  capabilities?: string[];
  agent_token_ref?: string | null;
}

export interface TrendPoint {
  minute: number;
  requests: number;
  errors: number;
}

export interface FileActivity {
  total?: number;
  auth_failures?: number;
  read_bytes?: number;
  written_bytes?: number;
  completed?: number;
  errors?: number;
  last_request?: string | null;
  trend?: TrendPoint[];
}

export interface BridgeConfig {
  port: number;
  exec_concurrency_limit?: number;
  exec_memory_limit_mb?: number;
  read_only?: boolean;
  roots?: Record<string, string>;
}

export interface SearchBackend {
  backend?: "everything" | "built_in";
  reason?: "found" | "switched_off" | "no_program_folder" | "missing" | "unusable";
  engine_folder?: string | null;
  engine_file?: string | null;
  // The user's own running Everything is asked too (production profile).
  machine_everything?: boolean;
}

export interface DesktopSnapshot {
  run_id?: string;
  profile?: string;
  initialized?: boolean;
  connection_configured?: boolean;
  access_configured?: boolean;
  file_access?: AccessPolicy | null;
  // Aliases of the saved folders that are no longer there.
  missing_roots?: string[];
  ntfs_search_service?: boolean | null;
  index_status?: { state?: string; bytes?: number | null };
  agent_enabled?: boolean;
  agent_ready?: boolean;
  agent_token_version?: string | null;
  agent_tokens?: AgentTokenView[];
  exec_supported?: boolean;
  exec_enabled?: boolean;
  exec_available?: boolean;
  sandbox_backend?: string;
  legacy_api_enabled?: boolean;
  legacy_api_can_enable?: boolean;
  pending_approvals?: PendingApproval[];
  pending_connection_switch?: PendingSwitchRequest | null;
  exec_sessions?: SessionApproval[];
  timed_grants?: TimedGrant[];
  recent_execs?: ExecJob[];
  remote_approval?: RemoteApprovalStatus | null;
  fresh_setup?: boolean;
  setup_error?: string | null;
  file_access_warnings?: string[];
  file_token_version?: string | null;
  home?: string;
  config?: BridgeConfig;
  desktop?: DesktopState;
  suggested_device_name?: string | null;
  status?: ServiceStatus;
  stats?: { file_activity?: FileActivity } & Record<string, unknown>;
  dependencies?: { cloudflared?: boolean; simulated?: boolean; tailscale?: boolean };
  capabilities?: { protocol?: string; enabled?: boolean; tools?: string[] };
  version?: string;
  log_bytes?: number;
  log_errors?: string[];
  // Which back end file search has and why (the Everything engine is
  // looked for beside the program only).
  search_backend?: SearchBackend;
  autostart?: boolean | null;
  platform?: string;
  update_configured?: boolean;
  in_app_update_supported?: boolean;
  auto_update_check_enabled?: boolean;
  install_kind?: string;
}

// The snapshot's keys checked against the program's list
// (src/app/snapshot/snapshot_keys.inc, generated into command-table.gen.ts);
// a failure names the key. In order: a key the program never sends, a key
// the program sends that the type lacks.
type NoneOf<T extends never> = T;
export type SnapshotContract = [
  NoneOf<Exclude<keyof DesktopSnapshot, SnapshotKey>>,
  NoneOf<Exclude<SnapshotKey, keyof DesktopSnapshot>>,
];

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

export function providerToolInstalled(s: DesktopSnapshot | undefined): boolean {
  const kind = s?.desktop?.provider?.kind;
  return Boolean(kind === "cloudflare_named" ? s?.dependencies?.cloudflared : s?.dependencies?.tailscale);
}

// In production, the chosen provider's tool is not installed (the page then
// asks the back end to look again on every fetch).
export function toolMissing(s: DesktopSnapshot | undefined): boolean {
  return s?.profile === "production" && !providerToolInstalled(s);
}

export const FAST_POLL_MS = 1_500;
export const SLOW_POLL_MS = 15_000;

export type Tone = "success" | "warning" | "error" | "neutral";
