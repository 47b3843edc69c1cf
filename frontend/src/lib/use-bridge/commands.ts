import type { AccessPolicy, AgentTokenView, DesktopSnapshot, DeviceNameUpdate, Provider, Scopes, ServiceStatus, TimedGrant } from "./snapshot";
import type { ShellCommandName, WindowCommandName } from "./command-table.gen";

// What check_updates and get_update_state answer (the updater holder
// follows it: lib/use-updater.ts).
export interface UpdateStatus {
  configured?: boolean;
  available: boolean;
  current_version?: string;
  version: string | null;
  notes: string | null;
  date: string | null;
  can_install_in_app: boolean;
  install_kind: "nsis" | "appimage" | "portable" | "linux" | "development" | "unsupported" | string;
  releases_url: string;
  message?: string | null;
}

// The back end's window commands the page calls: argument keys as the page
// sends them (camelCase), records inside keep their snake_case fields.
export interface TokenDraft {
  note: string;
  scopes: Scopes;
  roots: string[] | null;
}

export interface TokenUpdate {
  note?: string;
  enabled?: boolean;
  scopes?: Scopes;
  roots?: string[] | null;
}

export interface LogPage {
  entries?: Array<{ seq: number; kind?: string; text: string; persisted?: boolean }>;
  lines?: Array<{ seq: number; kind?: string; text: string; persisted?: boolean }>;
  last_seq?: number;
  gap?: boolean;
  truncated?: boolean;
  error?: string | null;
}

export interface FolderNode {
  name: string;
  alias: string;
  relative: string;
  scope: string;
  path: string;
  has_children: boolean;
}

export interface LegacyState {
  tasks?: unknown[];
  port_occupied?: boolean;
  needs_takeover?: boolean;
  can_restore?: boolean;
  migration_phase?: string | null;
}

export interface PreflightState {
  state: string;
  backend_state?: string;
  health_warnings?: string[];
  coordination_issue?: boolean;
  checked_at?: string;
}

export interface RevokeSummary {
  revoked_grants?: number;
  skipped_grants?: number;
  aborted_jobs?: number;
  cleared_sessions?: number;
}

type None = Record<string, never>;

export interface Commands {
  "plugin:opener|open_url": { args: { url: string }; result: null };
  get_snapshot: { args: { refreshDependencies?: boolean }; result: DesktopSnapshot };
  check_legacy: { args: None; result: LegacyState };
  check_tailscale_preflight: { args: { force: boolean }; result: PreflightState };
  toggle_connection: { args: { enable: boolean }; result: ServiceStatus };
  test_public_connection: { args: { agent: boolean }; result: { message?: string; inconclusive?: boolean } };
  takeover_legacy: { args: None; result: null };
  restore_legacy: { args: None; result: null };
  open_tool_setup: { args: { tool: string }; result: null };
  open_authorized_folder: { args: { path: string }; result: null };
  open_local_folder: { args: None; result: null };
  open_logs_folder: { args: { kind?: string }; result: null };
  open_index_folder: { args: None; result: null };
  open_legacy_token: { args: None; result: null };
  open_tailscale_auth_url: { args: { url: string }; result: null };
  resolve_exec_approval: { args: { id: string; decision: "allow_once" | "allow_session" | "deny" }; result: boolean };
  resolve_connection_switch: { args: { id: string; approve: boolean }; result: boolean };
  revoke_timed_auto_approve_batch: {
    args: { grantIds: string[]; abortRunning: boolean; clearSessions: boolean };
    result: RevokeSummary;
  };
  grant_timed_auto_approve_batch: {
    args: { tokenIds: string[]; tier: "sandbox" | "full"; durationSec: number };
    result: TimedGrant[];
  };
  revoke_exec_sessions: { args: None; result: null };
  abort_running_exec_jobs: { args: { tokenId: string }; result: number };
  abort_exec_job: { args: { jobId: string }; result: boolean };
  set_exec_enabled: { args: { enabled: boolean }; result: null };
  recheck_sandbox: { args: None; result: boolean };
  save_device_name: { args: { name: string; updateVelk: boolean }; result: DeviceNameUpdate | null };
  confirm_device_name: { args: { id: string }; result: null };
  create_agent_token: { args: { draft: TokenDraft }; result: { token: AgentTokenView; secret: string } };
  rotate_agent_token: { args: { id: string }; result: { token: AgentTokenView; secret: string } };
  update_agent_token: { args: { id: string; update: TokenUpdate }; result: unknown };
  revoke_agent_token: { args: { id: string }; result: null };
  revoke_all_agent_tokens: { args: None; result: null };
  copy_pending_agent_token: { args: { id: string }; result: null };
  copy_secret_text: { args: { secret: string }; result: null };
  rotate_file_token: { args: None; result: null };
  save_file_access: { args: { policy: AccessPolicy; edit: Record<string, unknown> }; result: null };
  list_authorized_roots: { args: None; result: FolderNode[] };
  list_authorized_subfolders: { args: { alias: string; relative?: string | null }; result: FolderNode[] };
  list_local_disks: { args: None; result: Array<{ path: string; label?: string } | string> };
  pick_directory: { args: { existing: string[] }; result: string | null };
  resolve_network_folder: { args: { path: string; existing: string[] }; result: string };
  save_provider: { args: { provider: Provider }; result: null };
  cloudflare_action: {
    args: { action: "list" | "login" | "create" | "route"; name?: string | null; hostname?: string | null };
    result: { tunnels?: Array<{ id: string; name: string }> } & Record<string, unknown>;
  };
  set_remote_approval_config: { args: { enabled: boolean; mode: string }; result: null };
  set_remote_approval_pin: { args: { pin: string }; result: null };
  clear_remote_approval_pin: { args: None; result: null };
  create_remote_pairing_code: { args: { label: string }; result: { code: string; label: string; expires_at_ms: number } };
  cancel_remote_pairing_code: { args: None; result: null };
  revoke_remote_approval_device: { args: { deviceId: string }; result: boolean };
  revoke_all_remote_approval_devices: { args: None; result: number };
  update_remote_approval_device_note: { args: { deviceId: string; note: string; icon?: string | null }; result: boolean };
  get_logs: { args: { kind: string; after?: number | null }; result: LogPage };
  read_export_logs: { args: { kind: string; history: boolean }; result: LogPage };
  export_logs: {
    args: { defaultName: string; format: "csv" | "jsonl"; content: string; redactPrivate: boolean };
    result: boolean;
  };
  clear_logs: { args: { scope: "all" | "deleted_velks" }; result: { removed: number } };
  set_language: { args: { language: string }; result: null };
  save_preferences: {
    args: { closeToTray?: boolean; startMinimized?: boolean; updateNotificationsEnabled?: boolean };
    result: null;
  };
  set_autostart: { args: { enable: boolean }; result: boolean };
  set_legacy_api_enabled: { args: { enabled: boolean }; result: null };
  check_updates: { args: None; result: UpdateStatus };
  get_update_state: { args: { consumePrompt: boolean }; result: { result: UpdateStatus | null; open_prompt: boolean } };
  install_update: { args: None; result: null };
  get_bundled_changelog: { args: { language: string }; result: ChangelogAnswer };
  fetch_remote_changelog: { args: { language: string }; result: ChangelogAnswer };
  rebuild_search_index: { args: None; result: null };
  clear_search_index: { args: None; result: null };
}

export interface ChangelogAnswer {
  markdown: string;
  source: "bundled" | "remote";
  synced_at: string | null;
  remote_url: string;
}

// The program's window commands the page has no entry for: it never calls
// them (the end-to-end tests reach them through the raw bridge).
type NotCalledByThePage =
  | "cancel_local_file_search"
  | "get_config"
  | "get_stats"
  | "get_status"
  | "grant_timed_auto_approve"
  | "revoke_all_timed_auto_approve"
  | "revoke_timed_auto_approve"
  | "save_config"
  | "search_local_files";

// The map checked against the program's command tables (command-table.gen.ts,
// generated from src/app/commands/command_table.inc and, for the shell's
// "plugin:..." commands, src/app/base/shell_command_table.inc); a failure
// names the command. In order: an entry neither table has, a window command
// with neither an entry nor a line above, a line above the table lacks, a
// line above that has an entry.
type NoneOf<T extends never> = T;
export type CommandContract = [
  NoneOf<Exclude<keyof Commands, WindowCommandName | ShellCommandName>>,
  NoneOf<Exclude<WindowCommandName, keyof Commands | NotCalledByThePage>>,
  NoneOf<Exclude<NotCalledByThePage, WindowCommandName>>,
  NoneOf<Extract<NotCalledByThePage, keyof Commands>>,
];

export type CommandName = keyof Commands;
export type CommandArgs<K extends CommandName> = Commands[K]["args"];
export type CommandResult<K extends CommandName> = Commands[K]["result"];
