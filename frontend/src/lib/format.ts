import type { Language, Translate } from "./i18n";
import type { ProviderKind } from "./use-bridge/snapshot";

// A date-time as text in the language's locale, 24-hour clock; the value as
// it came when it is not a date.
export function formatTime(value: string | number | Date | null | undefined, language: Language): string {
  if (value === null || value === undefined || value === "") return "";
  const date = value instanceof Date ? value : new Date(value);
  if (Number.isNaN(date.getTime())) return String(value);
  return new Intl.DateTimeFormat(language, {
    year: "numeric",
    month: "2-digit",
    day: "2-digit",
    hour: "2-digit",
    minute: "2-digit",
    second: "2-digit",
    hourCycle: "h23",
  }).format(date);
}

export function formatBytes(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KiB`;
  return `${(bytes / (1024 * 1024)).toFixed(2)} MiB`;
}

export function formatNumber(value: number, language: Language): string {
  return new Intl.NumberFormat(language).format(value);
}

// Remaining time: hh:mm:ss up to a day, then days and hours (hours rounded up).
export function formatRemaining(ms: number, t: Translate): string {
  const seconds = Math.max(0, Math.ceil(ms / 1000));
  if (seconds > 86_400) {
    const hours = Math.ceil(seconds / 3600);
    const days = Math.floor(hours / 24);
    const rest = hours % 24;
    return rest > 0 ? t("{0}天 {1}小时", days, rest) : t("{0}天", days);
  }
  const two = (n: number) => String(n).padStart(2, "0");
  return `${two(Math.floor(seconds / 3600))}:${two(Math.floor((seconds % 3600) / 60))}:${two(seconds % 60)}`;
}

export const PROVIDER_LABELS: Record<ProviderKind, string> = {
  tailscale: "Tailscale Funnel",
  tailscale_serve: "Tailscale Serve（仅 Tailnet 内网）",
  cloudflare_named: "Cloudflare 命名隧道（自定义域名）",
};

export function providerLabel(kind: string | undefined, t: Translate): string {
  return t(PROVIDER_LABELS[(kind ?? "tailscale") as ProviderKind] ?? PROVIDER_LABELS.tailscale);
}

// A sentence without its closing full stop, for a template that places it
// mid-sentence and closes the sentence itself.
export function withoutFinalStop(text: string): string {
  return text.replace(/[.。]+$/u, "");
}
