import { lazy, Suspense, useEffect, useState } from "react";
import { toast } from "sonner";
import { Copy, RefreshCw } from "lucide-react";
import { Button } from "../components/ui/button";
import { Badge } from "../components/ui/badge";
import { Card, CardContent, CardDescription, CardFooter, CardHeader, CardTitle } from "../components/ui/card";
import { CodeBlock } from "../components/ui/code-block";
import { CopyLabel } from "../components/copy-label";
import { Notice } from "../components/notice";
import { useTexts, type Translate } from "../lib/i18n";
import { formatBytes, formatNumber, formatTime, providerLabel } from "../lib/format";
import { publicBaseAddress } from "../lib/instructions";
import { useCopied } from "../lib/use-copied";
import { writeClipboard } from "../lib/clipboard";
import type { Bridge, DesktopSnapshot } from "../lib/use-bridge";
import type { Confirm } from "../shell/confirm";

const RequestTrendChart = lazy(() => import("./request-trend"));

export interface OverviewProps {
  bridge: Bridge;
  confirm: Confirm;
  guideVisible: boolean;
  guiding: boolean;
  guideCanContinue: boolean;
  onStartGuide: () => void;
  onOpenConnection: () => void;
  onOpenFileAccess: () => void;
  onOpenRemoteApproval: () => void;
  onTestPublicConnection: () => void;
}

// The reachability line: live assistant traffic beats the local self-check.
export function reachabilityText(s: DesktopSnapshot): string {
  if (s.profile === "development") return "开发模式下跳过";
  const st = s.status ?? {};
  const verified = s.agent_ready ? st.agent_public_verified : st.public_verified;
  const peer = s.agent_ready ? st.agent_peer_verified_at : undefined;
  const inconclusive = Boolean(s.agent_ready) && verified === false && Boolean(st.agent_probe_inconclusive);
  if (peer && verified === false) return "已确认可达（Velk 已连接；实时流量已验证）";
  if (peer) return "已确认可达（Velk 已连接）";
  if (verified === true) return "本机自检通过";
  if (inconclusive) return "本机自检无结论（请在 Velk 中验证）";
  if (verified === false) return "检查失败，请重试。";
  return "未自检（请直接在 Velk 中验证）";
}

export function errorRate(completed: number, errors: number, t: Translate): string {
  return completed === 0 ? t("暂无数据") : t("文件请求错误率：{0}", `${((100 * errors) / completed).toFixed(1)}%`);
}

// The copy-to-clipboard block of an address.
function AddressBlock({ address, label, copiedToast, testId }: { address: string; label: string; copiedToast: string; testId: string }) {
  const { t } = useTexts();
  const [copied, mark] = useCopied();
  return (
    <div className="flex flex-wrap items-center gap-2">
      <CodeBlock className="min-w-0 flex-1" data-testid={testId}>
        {address}
      </CodeBlock>
      <Button
        variant="outline"
        size="sm"
        aria-label={label}
        onClick={async () => {
          if (await writeClipboard(address)) {
            toast.success(copiedToast);
            mark();
          } else toast.error(t("无法复制地址。请选中后手动复制。"));
        }}
      >
        <CopyLabel icon={<Copy aria-hidden />} label={t("复制")} copied={copied} copiedLabel={t("已复制")} />
      </Button>
    </div>
  );
}

function AccessSavedCard({ s, onOpenConnection }: { s: DesktopSnapshot; onOpenConnection: () => void }) {
  const { t } = useTexts();
  return (
    <Card data-testid="access-saved-card">
      <CardHeader>
        <CardTitle>{t("本地文件权限已保存")}</CardTitle>
      </CardHeader>
      <CardDescription>
        {s.agent_ready
          ? t("专用令牌已就绪。可在“连接”页查看 Velk 连接说明。")
          : t("在“连接”页生成专用令牌，即可为 Velk 设置文件工具。")}
      </CardDescription>
      <CardFooter>
        <Button variant="outline" onClick={onOpenConnection}>
          {t("打开连接页")}
        </Button>
      </CardFooter>
    </Card>
  );
}

// Shown when neither file access nor the connection is set up (after a
// reset, say): what to do first.
function NothingSetUpCard({ guideVisible, guideCanContinue, onStartGuide, onOpenFileAccess }: OverviewProps) {
  const { t } = useTexts();
  return (
    <Card data-testid="nothing-set-up-card">
      <CardHeader>
        <CardTitle>{t("尚未完成设置")}</CardTitle>
      </CardHeader>
      <CardDescription>{t("先选择 Velk 可以使用的文件夹，然后设置连接。")}</CardDescription>
      <CardFooter>
        <Button onClick={onOpenFileAccess}>{t("设置文件权限")}</Button>
        {!guideVisible ? (
          <Button variant="outline" onClick={onStartGuide}>
            {guideCanContinue ? t("继续引导") : t("开始引导")}
          </Button>
        ) : null}
      </CardFooter>
    </Card>
  );
}

export function OverviewPage(p: OverviewProps) {
  const { t, language } = useTexts();
  const s = p.bridge.snapshot;
  if (!s) return null;
  // The page is never empty: before anything is set up it says what to do first.
  if (s.fresh_setup) {
    return (
      <Card data-testid="first-setup-card">
        <CardHeader>
          <CardTitle>{t("首次设置")}</CardTitle>
        </CardHeader>
        <CardDescription>{t("选择 Velk 可以如何管理你的文件。")}</CardDescription>
        {!p.guideVisible ? (
          <CardFooter>
            <Button onClick={p.onStartGuide}>{p.guideCanContinue ? t("继续引导") : t("开始引导")}</Button>
          </CardFooter>
        ) : null}
      </Card>
    );
  }
  if (!s.connection_configured)
    return s.access_configured ? <AccessSavedCard s={s} onOpenConnection={p.onOpenConnection} /> : <NothingSetUpCard {...p} />;
  const accessSaved = !p.guiding ? <AccessSavedCard s={s} onOpenConnection={p.onOpenConnection} /> : null;
  return (
    <div className="page-stack" data-testid="overview">
      {!s.agent_ready && !s.initialized && s.file_access ? accessSaved : null}
      <LegacyNotice {...p} />
      <EndpointCard {...p} />
      <RemoteApprovalCard {...p} />
      <ActivityCard s={s} language={language} />
    </div>
  );
}

function LegacyNotice({ bridge, confirm }: OverviewProps) {
  const { t } = useTexts();
  const s = bridge.snapshot!;
  const legacy = bridge.legacy;
  if (!legacy?.needs_takeover || legacy.migration_phase === "active" || s.profile === "development") return null;
  return (
    <Notice title={t("检测到旧版计划任务")} tone="warning">
      <p>{t("停止看门狗并切换文件服务之前会保存当前状态。原有任务会保留，以便从快照恢复。")}</p>
      <Button
        size="sm"
        variant="outline"
        className="w-fit"
        disabled={Boolean(bridge.busy) || !s.initialized}
        onClick={() =>
          confirm({
            title: t("接管旧版文件服务？"),
            description: t("Quorvane 会保存当前任务状态，停止旧的看门狗和文件服务，然后接管。如果接管失败，会尝试从快照恢复。"),
            action: t("确认接管"),
            execute: async () =>
              (await bridge.run("正在接管旧版服务", "takeover_legacy", {}, t("接管完成。请在 Velk 中验证读写权限。"))).ok,
          })
        }
      >
        {t("接管旧版服务")}
      </Button>
    </Notice>
  );
}

function EndpointCard({ bridge, guiding, onTestPublicConnection }: OverviewProps) {
  const { t, language } = useTexts();
  const s = bridge.snapshot!;
  const st = s.status ?? {};
  const provider = s.desktop?.provider;
  const kind = provider?.kind ?? "tailscale";
  const tailnet = kind === "tailscale_serve";
  const port = provider?.https_port ?? 443;
  const dev = s.profile === "development";
  const busy = Boolean(bridge.busy);
  const endpoint = dev
    ? st.funnel_up
      ? t("模拟端点已就绪")
      : t("模拟端点已暂停")
    : st.funnel_up
      ? t("转发已配置")
      : s.desktop?.desired_enabled
        ? t("尚未就绪")
        : t("已暂停");
  const canTest = !busy && !dev && st.api_up && st.funnel_up && st.url && (s.agent_ready || (s.legacy_api_enabled && s.initialized));
  return (
    <Card data-testid="endpoint-card">
      <CardHeader>
        <div className="flex flex-col gap-1">
          <CardTitle>{t("连接端点")}</CardTitle>
          <CardDescription data-testid="endpoint-provider">
            {providerLabel(kind, t)}
            {kind !== "cloudflare_named" && port !== 443 ? ` · HTTPS :${port}` : ""}
          </CardDescription>
        </div>
      </CardHeader>
      <CardContent>
        {st.url ? (
          <AddressBlock
            address={st.url}
            label={tailnet ? t("复制 Tailnet 地址") : t("复制公网地址")}
            copiedToast={t("连接地址已复制")}
            testId="endpoint-url"
          />
        ) : (
          <p className="text-sm text-muted-foreground">
            {dev ? t("开发模式会模拟连接，不会创建公网地址。") : t("连接启动后，你的公网地址会显示在这里。")}
          </p>
        )}
        <dl className="detail-grid">
          <div>
            <dt>{t("本地文件服务")}</dt>
            <dd data-testid="api-state">{st.api_up ? `${t("运行中")} · 127.0.0.1:${st.api_port ?? ""}` : t("已停止")}</dd>
          </div>
          <div>
            <dt>{t("端点状态")}</dt>
            <dd data-testid="endpoint-state">{endpoint}</dd>
          </div>
          <div>
            <dt>{tailnet ? t("Tailnet 可达性") : t("公网可达性")}</dt>
            <dd data-testid="reachability">{t(reachabilityText(s))}</dd>
          </div>
          <div>
            <dt>{t("上次检查")}</dt>
            <dd>{st.last_check ? formatTime(st.last_check, language) : t("暂无记录")}</dd>
          </div>
          <div>
            <dt>{t("上次经认证的文件访问")}</dt>
            <dd>
              {s.stats?.file_activity?.last_request ? formatTime(s.stats.file_activity.last_request, language) : t("暂无记录")}
            </dd>
          </div>
        </dl>
      </CardContent>
      {!guiding ? (
        <CardFooter>
          <Button variant="outline" size="sm" disabled={!canTest} onClick={onTestPublicConnection}>
            {tailnet ? t("测试 Tailnet 端点") : t("测试公网端点")}
          </Button>
          <Button variant="ghost" size="sm" disabled={busy} onClick={() => void bridge.refresh()} data-testid="refresh-status">
            <RefreshCw aria-hidden />
            {t("刷新状态")}
          </Button>
        </CardFooter>
      ) : null}
    </Card>
  );
}

export function approvalAddress(s: DesktopSnapshot): string | undefined {
  const base = publicBaseAddress(s);
  if (base) return `${base.replace(/\/+$/, "")}/approval`;
  if (s.profile === "development" && s.status?.api_up) return `http://127.0.0.1:${s.status.api_port}/approval`;
  return undefined;
}

function RemoteApprovalCard({ bridge, guiding, onOpenRemoteApproval }: OverviewProps) {
  const { t } = useTexts();
  const s = bridge.snapshot!;
  if (!s.exec_supported || guiding) return null;
  const ra = s.remote_approval;
  if (!(s.exec_enabled && ra?.enabled))
    return (
      <Card data-testid="remote-approval-overview">
        <CardHeader>
          <CardTitle>{t("远程审批")}</CardTitle>
        </CardHeader>
        <CardDescription>{t("启用后，Velk 可以在跨设备远程审批下运行本机命令。")}</CardDescription>
        <CardFooter>
          <Button variant="outline" size="sm" onClick={onOpenRemoteApproval}>
            {t("前往文件权限")}
          </Button>
        </CardFooter>
      </Card>
    );
  const address = approvalAddress(s);
  return (
    <Card data-testid="remote-approval-overview">
      <CardHeader>
        <div className="flex flex-col gap-1">
          <CardTitle>{t("远程审批")}</CardTitle>
          <CardDescription>{t("我的远程审批地址")}</CardDescription>
        </div>
      </CardHeader>
      <CardContent>
        {address ? (
          <AddressBlock address={address} label={t("复制远程审批地址")} copiedToast={t("远程审批地址已复制")} testId="approval-url" />
        ) : (
          <p className="text-sm text-muted-foreground">{t("启动连接后才会显示远程审批地址。")}</p>
        )}
        <p className="text-sm text-muted-foreground">
          {t("{0} 台已配对设备 · 在线（{1}）", ra.devices?.length ?? 0, ra.active_clients ?? 0)}
        </p>
      </CardContent>
    </Card>
  );
}

function ActivityCard({ s, language }: { s: DesktopSnapshot; language: Parameters<typeof formatNumber>[1] }) {
  const { t } = useTexts();
  const a = s.stats?.file_activity ?? {};
  const trend = a.trend ?? [];
  const [chartWanted, setChartWanted] = useState(false);
  useEffect(() => setChartWanted(trend.length > 1), [trend.length]);
  const figures: Array<[string, string, string]> = [
    ["文件请求", formatNumber(a.total ?? 0, language), "figure-total"],
    ["认证失败", formatNumber(a.auth_failures ?? 0, language), "figure-auth"],
    ["读取", formatBytes(a.read_bytes ?? 0), "figure-read"],
    ["写入|figure", formatBytes(a.written_bytes ?? 0), "figure-written"],
  ];
  return (
    <Card data-testid="activity-card">
      <CardHeader>
        <div className="flex flex-col gap-1">
          <CardTitle>{t("本次会话的文件活动")}</CardTitle>
          <CardDescription>{t("统计列出、读取、写入和创建文件夹的请求，包括失败的请求。不含健康检查。")}</CardDescription>
        </div>
      </CardHeader>
      <dl className="metric-grid">
        {figures.map(([label, value, id]) => (
          <div key={id}>
            <dt className="text-caption text-muted-foreground">{t(label)}</dt>
            <dd className="m-0 text-xl font-semibold" data-testid={id}>
              {value}
            </dd>
          </div>
        ))}
      </dl>
      <div className="flex flex-wrap items-center justify-between gap-2">
        <p className="text-caption text-muted-foreground">{t("最近 15 分钟 · 实线：请求，虚线：错误")}</p>
        <Badge variant="status" data-testid="error-rate">
          {errorRate(a.completed ?? 0, a.errors ?? 0, t)}
        </Badge>
      </div>
      {chartWanted && trend.length > 1 ? (
        <Suspense fallback={<div className="h-36 animate-pulse rounded-md bg-muted" />}>
          <RequestTrendChart data={trend} />
        </Suspense>
      ) : (
        <p className="text-sm text-muted-foreground" data-testid="trend-waiting">
          {t("数据足够后会显示图表。")}
        </p>
      )}
    </Card>
  );
}
