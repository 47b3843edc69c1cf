import type { DesktopSnapshot } from "./use-bridge/snapshot";
import { firstTestStep, publicBaseAddress, type FirstTest } from "./instructions";
import { policyFingerprint, policyHasAccess } from "./policy";
import type { Translate } from "./i18n";

export const LEGACY_PROGRESS_KEY = "velk-connector:setup-in-progress";

export function setupStorageKey(s: DesktopSnapshot): string {
  return `velk-connector:setup:${s.profile ?? ""}:${s.home ?? ""}`;
}

export const verificationKey = (storageKey: string) => `${storageKey}:agent:verification`;

export interface Verification {
  scope: string;
  alias: string;
  address: string;
  read: boolean;
}

// Storage that may be missing or refuse: failures count as nothing stored.
export interface KeyValueStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

export function safeStore(): KeyValueStore {
  const get = (): Storage | undefined => {
    try {
      return typeof localStorage === "undefined" ? undefined : localStorage;
    } catch {
      return undefined;
    }
  };
  return {
    getItem: (k) => {
      try {
        return get()?.getItem(k) ?? null;
      } catch {
        return null;
      }
    },
    setItem: (k, v) => {
      try {
        get()?.setItem(k, v);
      } catch {
        // Ignored: the guide then behaves as if nothing were stored.
      }
    },
    removeItem: (k) => {
      try {
        get()?.removeItem(k);
      } catch {
        // Ignored as above.
      }
    },
  };
}

export function readVerification(store: KeyValueStore, storageKey: string): Verification | undefined {
  const raw = store.getItem(verificationKey(storageKey));
  if (!raw) return undefined;
  try {
    const v = JSON.parse(raw);
    if (v && typeof v.scope === "string" && typeof v.alias === "string" && typeof v.address === "string" && typeof v.read === "boolean")
      return { scope: v.scope, alias: v.alias, address: v.address, read: v.read };
  } catch {
    // Not JSON: absent.
  }
  return undefined;
}

// What the guide depends on: the provider, the tokens, the folder policy
// and the test folder. Absent until a token is ready. The tokens count by
// what the instructions and the pasted secret depend on (id, hint, which
// changes with a rotation, enabled, scopes, roots), not by the store's
// change counter: that one also moves when Velk syncs its name on its
// first connection, which must not void the token the user just entered.
export function setupFingerprint(s: DesktopSnapshot, alias: string): string | undefined {
  if (!s.agent_ready || !s.file_access || !s.agent_token_version) return undefined;
  const p = s.desktop?.provider;
  // Scopes by name: the snapshot's two forms order their keys differently.
  const tokens = (s.agent_tokens ?? []).map((t) => {
    const sc = t.scopes;
    return [t.id, t.token_hint ?? "", t.enabled !== false, sc ? [sc.search, sc.read, sc.write, sc.exec] : null, t.roots ?? null];
  });
  return JSON.stringify([p?.kind ?? "tailscale", p?.tunnel_id ?? "", p?.hostname ?? "", p?.https_port ?? 443, tokens, policyFingerprint(s.file_access), alias]);
}

export function doneByUse(s: DesktopSnapshot): boolean {
  return (
    !s.fresh_setup &&
    Boolean(s.agent_ready) &&
    Boolean(s.connection_configured) &&
    ((s.agent_tokens ?? []).some((t) => t.last_used_at || t.velk_name) || Boolean(s.stats?.file_activity?.last_request))
  );
}

export function storedInProgress(s: DesktopSnapshot, store: KeyValueStore): boolean {
  if (doneByUse(s)) return false;
  if (store.getItem(setupStorageKey(s)) === "1") return true;
  return s.profile === "production" && Boolean(s.initialized) && store.getItem(LEGACY_PROGRESS_KEY) === "1";
}

export function writeProgress(s: DesktopSnapshot, store: KeyValueStore, inProgress: boolean) {
  const key = setupStorageKey(s);
  if (inProgress) store.setItem(key, "1");
  else store.removeItem(key);
  if (s.profile === "production" && s.initialized) store.removeItem(LEGACY_PROGRESS_KEY);
}

export type Step = 0 | 1 | 2 | 3;

export interface GuideModel {
  token: DesktopSnapshot["agent_tokens"] extends (infer T)[] | undefined ? T | undefined : never;
  test: FirstTest;
  accessDone: boolean;
  agentReady: boolean;
  address: string | undefined;
  peerVerified: boolean;
  inconclusive: boolean;
  failed: boolean;
  passed: boolean;
  endpointUsable: boolean;
  readConfirmed: boolean;
  tokenEntered: boolean;
  simulationDone: boolean;
  recommended: Step;
  enabled: (step: Step) => boolean;
  done: (step: Step) => boolean;
  finished: boolean;
  fingerprint: string | undefined;
  record: Verification | undefined;
}

// Everything the guide derives from the snapshot and the stored record.
export function guideModel(t: Translate, s: DesktopSnapshot, stored: Verification | undefined, alias: string): GuideModel {
  const tokens = s.agent_tokens ?? [];
  const token = tokens.find((x) => x.enabled) ?? tokens[0];
  const test = firstTestStep(t, s.file_access, alias || stored?.alias, token);
  const accessDone = policyHasAccess(s.file_access) && !s.setup_error;
  const agentReady = accessDone && Boolean(s.agent_ready);
  const address = agentReady ? publicBaseAddress(s) : undefined;
  const st = s.status ?? {};
  const peerVerified = Boolean(st.agent_peer_verified_at);
  const inconclusive = st.agent_public_verified === false && Boolean(st.agent_probe_inconclusive);
  const failed = st.agent_public_verified === false && !inconclusive && !peerVerified;
  const passed = st.agent_public_verified === true || peerVerified;
  const fingerprint = setupFingerprint(s, test.alias);
  const counts = stored !== undefined && stored.scope === fingerprint && (!address || stored.address === address);
  const record = counts ? stored : undefined;
  const readConfirmed = Boolean(record?.read);
  const tokenEntered = record !== undefined && address !== undefined;
  const endpointUsable = address !== undefined && (!failed || tokenEntered);
  const simulationDone = s.profile === "development" && agentReady && Boolean(st.api_up) && Boolean(st.funnel_up);
  const recommended: Step = !accessDone ? 0 : readConfirmed ? 3 : endpointUsable ? (tokenEntered ? 3 : 2) : 1;
  const enabled = (step: Step) => (step === 0 ? true : step === 1 ? accessDone : step === 2 ? endpointUsable : tokenEntered || readConfirmed);
  const done = (step: Step) =>
    step === 0 ? accessDone : step === 1 ? endpointUsable || readConfirmed || simulationDone : step === 2 ? tokenEntered || readConfirmed : readConfirmed;
  return {
    token,
    test,
    accessDone,
    agentReady,
    address,
    peerVerified,
    inconclusive,
    failed,
    passed,
    endpointUsable,
    readConfirmed,
    tokenEntered,
    simulationDone,
    recommended,
    enabled,
    done,
    finished: readConfirmed || simulationDone,
    fingerprint,
    record,
  };
}

// The first token's scopes: the operations the policy has on, exec as
// switched; search and read when nothing would be on.
export function firstTokenScopes(s: DesktopSnapshot) {
  const p = s.file_access;
  const scopes = {
    search: Boolean(p && p.search !== "off"),
    read: Boolean(p && p.read !== "off"),
    write: Boolean(p && p.write !== "off"),
    exec: Boolean(s.exec_enabled),
  };
  return scopes.search || scopes.read || scopes.write || scopes.exec ? scopes : { search: true, read: true, write: false, exec: false };
}
