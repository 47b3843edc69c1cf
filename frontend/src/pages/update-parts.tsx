import { useLayoutEffect, useRef } from "react";
import { X } from "lucide-react";
import { Button } from "../components/ui/button";
import { formatBytes } from "../lib/format";
import { useTexts, type Translate } from "../lib/i18n";
import { isInstallingPhase, progressBarValue, progressPercent, type Updater, type UpdateProgress, type UpdaterPhase } from "../lib/use-updater";

// The progress line shared by the update notice and the About page.
export function progressText(t: Translate, phase: UpdaterPhase, p: UpdateProgress | undefined): string {
  if (phase === "verifying") return t("正在校验更新签名…");
  if (phase === "installing") return t("正在停止服务并重启以安装…");
  const percent = progressPercent(p);
  if (p && p.total && percent !== undefined)
    return t("正在下载更新 · {0} / {1}（{2}%）", formatBytes(p.downloaded), formatBytes(p.total), percent);
  return t("正在下载更新 · {0}", formatBytes(p?.downloaded ?? 0));
}

export function UpdateProgressBar({ updater }: { updater: Updater }) {
  const value = progressBarValue(updater.phase, updater.progress);
  return (
    <div
      role="progressbar"
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={value}
      data-testid="update-progress-bar"
      className="h-2 w-full overflow-hidden rounded-full bg-muted"
    >
      <div className="h-full bg-[var(--link-accent)] transition-all" style={{ width: `${value}%` }} />
    </div>
  );
}

// The floating notice of an available release. It reports the space it
// takes (its height plus its 16-pixel margin, 0 when not drawn) so that the
// window can keep that strip free of the page's controls.
export function UpdateNotice({
  updater,
  raise,
  onReleaseNotes,
  onInstall,
  onHeightChange,
}: {
  updater: Updater;
  raise: number;
  onReleaseNotes: () => void;
  onInstall: () => void;
  onHeightChange: (px: number) => void;
}) {
  const { t } = useTexts();
  const box = useRef<HTMLElement>(null);
  const version = updater.result?.version;
  const drawn = updater.noticeVisible && Boolean(version);
  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return onHeightChange(0);
    const report = () => onHeightChange(Math.ceil(el.getBoundingClientRect().height) + 16);
    report();
    const ro = typeof ResizeObserver === "undefined" ? undefined : new ResizeObserver(report);
    ro?.observe(el);
    return () => {
      ro?.disconnect();
      onHeightChange(0);
    };
  }, [drawn]); // eslint-disable-line
  if (!drawn) return null;
  const installing = isInstallingPhase(updater.phase);
  const inApp = Boolean(updater.result?.can_install_in_app);
  return (
    <aside
      ref={box}
      aria-label={t("有可用更新")}
      data-testid="update-notice"
      className="fixed right-4 z-40 flex w-80 flex-col gap-3 rounded-xl border border-border bg-popover p-4 text-popover-foreground shadow-lg"
      style={{ bottom: 16 + raise }}
    >
      <div className="flex items-start justify-between gap-2">
        <p className="text-sm font-semibold">{t("新版本 v{0} 可用", version)}</p>
        <Button size="icon-xs" variant="ghost" aria-label={t("关闭更新提示")} disabled={installing} onClick={updater.dismissNotice}>
          <X aria-hidden />
        </Button>
      </div>
      {installing ? (
        <div className="flex flex-col gap-2">
          <p className="text-xs text-muted-foreground" data-testid="update-notice-progress">
            {progressText(t, updater.phase, updater.progress)}
          </p>
          <UpdateProgressBar updater={updater} />
        </div>
      ) : (
        <p className="text-xs text-muted-foreground">
          {inApp ? t("“立即更新”会下载并校验安装程序，然后自动重启。") : t("请从 GitHub Releases 下载最新版本以升级此版本。")}
        </p>
      )}
      <div className="flex justify-end gap-2">
        <Button size="sm" variant="outline" onClick={onReleaseNotes}>
          {t("发行说明")}
        </Button>
        {inApp ? (
          <Button size="sm" disabled={installing} onClick={onInstall}>
            {installing ? t("正在更新…") : t("立即更新")}
          </Button>
        ) : (
          <Button size="sm" onClick={updater.openReleases}>
            {t("下载")}
          </Button>
        )}
      </div>
    </aside>
  );
}
