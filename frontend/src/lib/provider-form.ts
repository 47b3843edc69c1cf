import type { Provider, ProviderKind } from "./use-bridge/snapshot";

export const FUNNEL_PORTS = [443, 8443, 10000] as const;

export interface ProviderForm {
  kind: ProviderKind;
  tunnel_id: string;
  hostname: string;
  https_port: number;
}

export function safeHttpsPort(port: unknown): number {
  return typeof port === "number" && Number.isInteger(port) && port >= 1 && port <= 65535 ? port : 443;
}

export function normalizeProviderForm(p: Partial<Provider> | undefined): ProviderForm {
  const kind = (p?.kind ?? "tailscale") as ProviderKind;
  const cf = kind === "cloudflare_named";
  let port = 443;
  if (kind === "tailscale") {
    const safe = safeHttpsPort(p?.https_port);
    port = (FUNNEL_PORTS as readonly number[]).includes(safe) ? safe : 443;
  } else if (kind === "tailscale_serve") port = typeof p?.https_port === "number" ? p.https_port : 443;
  return {
    kind,
    tunnel_id: cf ? (p?.tunnel_id ?? "").trim() : "",
    hostname: cf ? (p?.hostname ?? "").trim() : "",
    https_port: port,
  };
}

export function providerFingerprint(p: ProviderForm): string {
  const n = normalizeProviderForm(p);
  return JSON.stringify([n.kind, n.tunnel_id, n.hostname, n.https_port]);
}

const TUNNEL = /^[A-Za-z0-9_-]{1,100}$/;
const LABEL = /^[A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?$/;

export function isValidHostname(host: string): boolean {
  const h = host.trim();
  return h.length <= 253 && h.includes(".") && h.split(".").every((l) => l.length >= 1 && l.length <= 63 && LABEL.test(l));
}

export const isValidTunnelName = (name: string) => TUNNEL.test(name.trim());

// One message key per field that fails.
export function validateProviderForm(p: ProviderForm): Partial<Record<"https_port" | "tunnel_id" | "hostname", string>> {
  const errors: Partial<Record<"https_port" | "tunnel_id" | "hostname", string>> = {};
  if (p.kind === "tailscale" && !(FUNNEL_PORTS as readonly number[]).includes(p.https_port || 443))
    errors.https_port = "Tailscale Funnel 只支持 443、8443 或 10000 端口。";
  if (p.kind === "tailscale_serve" && !(Number.isInteger(p.https_port) && p.https_port >= 1 && p.https_port <= 65535))
    errors.https_port = "请输入 1 到 65535 之间的有效端口号。";
  if (p.kind === "cloudflare_named") {
    if (!isValidTunnelName(p.tunnel_id)) errors.tunnel_id = "请使用 1–100 个字母、数字、连字符或下划线。";
    if (!isValidHostname(p.hostname)) errors.hostname = "请输入有效的域名，不要带协议、端口或路径。";
  }
  return errors;
}
