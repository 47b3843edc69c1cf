import { GitBranch, Loader2, RefreshCw, ScrollText } from "lucide-react";
import { Button } from "../components/ui/button";
import { Card, CardContent, CardHeader } from "../components/ui/card";
import { Notice } from "../components/notice";
import { useTexts } from "../lib/i18n";
import { OPEN_URL, type Bridge } from "../lib/use-bridge";
import { isInstallingPhase, type Updater } from "../lib/use-updater";
import { progressText, UpdateProgressBar } from "./update-parts";
import appImage from "../assets/128x128.png";

const REPOSITORY_PAGE = "https://github.com/Osrek/Quorvane";
const MAKER_PROFILE = "https://x.com/osrek_dev";
const MAKER_HANDLE = "@osrek_dev";

function statusLine(updater: Updater, t: (key: string, ...args: unknown[]) => string): string {
  const r = updater.result;
  if (isInstallingPhase(updater.phase)) return progressText(t, updater.phase, updater.progress);
  if (r?.can_install_in_app) return t("下载和校验期间连接保持可用，之后自动重启。");
  switch (r?.install_kind) {
    case "portable":
      return t("这是便携版。请从 GitHub Releases 下载最新压缩包以升级。");
    case "linux":
      return t("此 Linux 软件包或源码构建通过 GitHub Releases 更新（AppImage 版本支持应用内更新）。");
    case "development":
      return t("开发模式不运行生产安装程序更新。");
    default:
      return t("此平台不支持应用内安装。请从 GitHub Releases 下载最新版本。");
  }
}

export default function AboutPage({
  bridge,
  version,
  updater,
  onOpenChangelog,
  onTriggerUpdate,
  onError,
}: {
  bridge: Bridge;
  version: string | undefined;
  updater: Updater;
  onOpenChangelog: () => void;
  onTriggerUpdate: () => void;
  onError: (message: string) => void;
}) {
  const { t } = useTexts();
  const open = (url: string, failure: string) => void bridge.call(OPEN_URL, { url }).catch(() => onError(t(failure)));
  const installing = isInstallingPhase(updater.phase);
  const showError = updater.phase === "error" && Boolean(updater.errorMessage);
  const showSection = updater.hasUpdate || installing || showError;
  const latest = updater.result?.version;
  return (
    <Card data-testid="about-page">
      <CardHeader className="flex flex-row flex-wrap items-center justify-between gap-4">
        <div className="flex items-center gap-3">
          <img src={appImage} alt="" className="size-12 rounded-lg" />
          <div>
            <h2 className="text-lg font-semibold">Quorvane</h2>
            <p className="text-sm text-muted-foreground" data-testid="about-version">
              {t("版本 v{0}", version ?? "")}
            </p>
          </div>
        </div>
        <div className="flex flex-wrap gap-2">
          <Button variant="outline" size="sm" onClick={onOpenChangelog} data-testid="about-changelog">
            <ScrollText aria-hidden />
            {t("更新日志")}
          </Button>
          <Button variant="outline" size="sm" onClick={() => open(REPOSITORY_PAGE, "无法打开 GitHub 仓库，请重试。")}>
            <GitBranch aria-hidden />
            GitHub
          </Button>
          <Button size="sm" disabled={updater.busy} onClick={() => void updater.checkForUpdates(true)} data-testid="about-check">
            {updater.phase === "checking" ? <Loader2 className="animate-spin" aria-hidden /> : <RefreshCw aria-hidden />}
            {updater.phase === "checking" ? t("正在检查…") : t("检查更新")}
          </Button>
        </div>
      </CardHeader>
      <CardContent className="flex flex-col gap-4">
        {showSection ? (
          <section className="flex flex-col gap-3 rounded-lg border border-border p-4" data-testid="about-update">
            {showError ? (
              <>
                <Notice title={updater.errorMessage ?? ""} error />
                <div className="flex gap-2">
                  <Button size="sm" variant="outline" onClick={updater.openReleases}>
                    {t("下载")}
                  </Button>
                  <Button size="sm" onClick={() => void updater.checkForUpdates(true)}>
                    {t("重试")}
                  </Button>
                </div>
              </>
            ) : latest ? (
              <>
                <p className="font-medium" data-testid="about-new-version">
                  {t("新版本 v{0} 可用", latest)}
                </p>
                <p className="text-sm text-muted-foreground" data-testid="about-update-status">
                  {statusLine(updater, t)}
                </p>
                {installing ? <UpdateProgressBar updater={updater} /> : null}
                <div>
                  {updater.result?.can_install_in_app ? (
                    <Button size="sm" disabled={installing} onClick={onTriggerUpdate}>
                      {installing ? t("正在更新…") : t("立即更新")}
                    </Button>
                  ) : (
                    <Button size="sm" onClick={updater.openReleases} data-testid="about-download">
                      {t("下载")}
                    </Button>
                  )}
                </div>
              </>
            ) : null}
          </section>
        ) : null}
        <p className="text-xs text-muted-foreground">
          {t("如果 Quorvane 对你有帮助，请在 GitHub 上为它点亮星标，并关注 {0} 获取更多动态 :)", "\u0000")
            .split("\u0000")
            .flatMap((part, i) =>
              i === 0
                ? [part]
                : [
                    <Button
                      key="handle"
                      variant="link"
                      className="h-auto p-0 text-xs"
                      onClick={() => open(MAKER_PROFILE, "无法打开外部链接，请重试。")}
                    >
                      {MAKER_HANDLE}
                    </Button>,
                    part,
                  ],
            )}
        </p>
      </CardContent>
    </Card>
  );
}
