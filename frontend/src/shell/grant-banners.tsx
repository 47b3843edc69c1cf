import { HoverCard } from "radix-ui";
import { Badge } from "../components/ui/badge";
import { Button } from "../components/ui/button";
import { useTexts, type Translate } from "../lib/i18n";
import { formatRemaining } from "../lib/format";
import type { TimedGrant } from "../lib/use-bridge";

// Grants grouped by tier (full first), each group earliest expiry first.
export function grantGroups(grants: readonly TimedGrant[]): Array<{ tier: "full" | "sandbox"; grants: TimedGrant[] }> {
  return (["full", "sandbox"] as const)
    .map((tier) => ({
      tier,
      grants: grants.filter((g) => (g.tier === "full" ? "full" : "sandbox") === tier).sort((a, b) => a.expires_at_ms - b.expires_at_ms),
    }))
    .filter((g) => g.grants.length > 0);
}

// Splits a translated template at {0} so that a link can stand there.
export function splitAtPlace(text: string): [string, string] {
  const at = text.indexOf("{0}");
  return at < 0 ? [text, ""] : [text.slice(0, at), text.slice(at + 3)];
}

function tierText(t: Translate, tier: string) {
  return tier === "full" ? t("完全访问") : t("沙盒自动");
}

export function GrantBanners({
  grants,
  now,
  busy,
  onOpenGrants,
  onRevoke,
}: {
  grants: readonly TimedGrant[];
  now: number;
  busy: boolean;
  onOpenGrants: () => void;
  onRevoke: (ids: string[]) => void;
}) {
  const { t } = useTexts();
  return (
    <>
      {grantGroups(grants).map(({ tier, grants: group }) => {
        const first = group[0];
        const template =
          group.length === 1
            ? tier === "full"
              ? t("完全自动批准：{0}")
              : t("沙盒自动批准：{0}")
            : tier === "full"
              ? t("完全自动批准：{0}（{1}）", undefined, group.length)
              : t("沙盒自动批准：{0}（{1}）", undefined, group.length);
        const [before, after] = splitAtPlace(template);
        const runningJobs = group.reduce((n, g) => n + (g.running_jobs ?? 0), 0);
        const remaining = formatRemaining(first.expires_at_ms - now, t);
        const link = (
          <Button variant="link" size="xs" className="h-auto p-0 text-inherit underline" onClick={onOpenGrants}>
            {first.token_label}
          </Button>
        );
        return (
          <div
            key={tier}
            role="alert"
            data-testid={`grant-banner-${tier}`}
            className="flex flex-wrap items-center gap-x-3 gap-y-1 px-[var(--app-gutter)] py-2 text-sm"
            style={{
              background: tier === "full" ? "var(--banner-full-bg)" : "var(--banner-sandbox-bg)",
              color: tier === "full" ? "var(--banner-full-fg)" : "var(--banner-sandbox-fg)",
            }}
          >
            <span className="min-w-0">
              {before}
              {group.length === 1 ? (
                link
              ) : (
                <HoverCard.Root openDelay={300}>
                  <HoverCard.Trigger asChild>{link}</HoverCard.Trigger>
                  <HoverCard.Portal>
                    <HoverCard.Content className="z-50 flex w-80 flex-col gap-2 rounded-lg border border-border bg-popover p-3 text-sm text-popover-foreground">
                      <p className="font-medium">{t("已授权的 Velk（{0}）", group.length)}</p>
                      {runningJobs > 0 ? <p className="text-xs text-muted-foreground">{t("{0} 个运行中", group.filter((g) => (g.running_jobs ?? 0) > 0).length)}</p> : null}
                      {group.map((g) => (
                        <div key={g.grant_id} className="flex flex-col gap-0.5 border-t border-border pt-2">
                          <div className="flex items-center gap-2">
                            <span className="min-w-0 flex-1 truncate">{g.token_label}</span>
                            <Badge variant={g.tier === "full" ? "danger" : "secondary"}>{tierText(t, g.tier)}</Badge>
                          </div>
                          <span className="text-xs text-muted-foreground">
                            {(g.running_jobs ?? 0) > 0 ? t("运行中 · {0}", g.running_jobs) : t("空闲")} ·{" "}
                            {t("剩余 {0}", formatRemaining(g.expires_at_ms - now, t))}
                          </span>
                          {g.running_preview ? <code className="truncate text-xs">{g.running_preview}</code> : null}
                        </div>
                      ))}
                    </HoverCard.Content>
                  </HoverCard.Portal>
                </HoverCard.Root>
              )}
              {after}
            </span>
            <span className="text-xs opacity-90">{group.length > 1 ? t("下一个 · {0}", remaining) : remaining}</span>
            {runningJobs > 0 ? <span className="text-xs opacity-90">{t("{0} 个运行中", runningJobs)}</span> : null}
            <Button
              size="xs"
              variant="outline"
              className="ml-auto border-current bg-transparent text-inherit"
              disabled={busy}
              aria-label={[t("撤销"), tierText(t, tier), ...group.map((g) => g.token_label)].join(" · ")}
              onClick={() => onRevoke(group.map((g) => g.grant_id))}
            >
              {t("撤销")}
            </Button>
          </div>
        );
      })}
    </>
  );
}
