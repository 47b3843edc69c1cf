import { useMemo } from "react";
import { Toaster } from "sonner";
import { detectLanguage, isLanguage, LanguageProvider, useT, type Language } from "./lib/utils";
import { HEALTH_LABELS, healthTone, useBridge, type Bridge, type QvShell } from "./lib/use-bridge";
import { StatusBadge } from "./components/status-badge";
import { Notice } from "./components/notice";
import appImage from "./assets/128x128.png";

export function App({ shell }: { shell?: QvShell }) {
  const bridge = useBridge(shell);
  const detected = useMemo(
    () => detectLanguage(typeof navigator === "undefined" ? [] : (navigator.languages ?? [navigator.language])),
    [],
  );
  const saved = bridge.snapshot?.desktop?.language;
  const language: Language = isLanguage(saved) ? saved : detected;
  return (
    <LanguageProvider language={language}>
      <Shell bridge={bridge} language={language} />
    </LanguageProvider>
  );
}

function Shell({ bridge, language }: { bridge: Bridge; language: Language }) {
  const t = useT();
  const snapshot = bridge.snapshot;
  const status = snapshot?.status;
  const health = status?.health ?? "Unknown";
  const pending = health === "Starting" || health === "Stopping";
  return (
    <div className="app-shell" lang={language}>
      <header className="app-header flex items-center justify-between gap-4">
        <div className="flex items-center gap-3">
          <img src={appImage} alt="" className="size-8 rounded-md" />
          <div>
            <h1 className="text-lg font-semibold leading-tight" data-testid="product-name">
              Quorvane
            </h1>
            {snapshot?.version ? (
              <p className="text-caption text-muted-foreground" data-testid="version">
                v{snapshot.version}
              </p>
            ) : null}
          </div>
        </div>
        {snapshot ? <StatusBadge tone={healthTone(health)} label={t(HEALTH_LABELS[health])} pending={pending} /> : null}
      </header>
      <nav className="app-navigation" aria-label={t("概览")}>
        <span className="border-b-2 border-[var(--link-accent)] pb-1 text-sm font-medium">{t("概览")}</span>
      </nav>
      <main className="app-page page-stack">
        {bridge.error ? (
          <Notice title={t("操作失败")} tone="error">
            <p data-testid="bridge-error">{t(bridge.error.key, ...(bridge.error.args ?? []))}</p>
          </Notice>
        ) : null}
        {snapshot ? (
          <section className="rounded-xl border border-[var(--border)] bg-card p-6" data-testid="connection-card">
            <h2 className="mb-4 text-base font-semibold">{t("连接状态")}</h2>
            <dl className="detail-grid">
              <div>
                <dt>{t("本地服务")}</dt>
                <dd data-testid="api-state">{status?.api_up ? t("运行中") : t("未运行")}</dd>
              </div>
              <div>
                <dt>{t("隧道")}</dt>
                <dd data-testid="tunnel-state">{status?.funnel_up ? t("运行中") : t("未运行")}</dd>
              </div>
              <div>
                <dt>{t("端口")}</dt>
                <dd>{status?.api_port ?? t("无")}</dd>
              </div>
              <div>
                <dt>{t("公网地址")}</dt>
                <dd className="break-all">{status?.url || t("无")}</dd>
              </div>
              <div>
                <dt>{t("上次检查")}</dt>
                <dd>{status?.last_check || t("无")}</dd>
              </div>
              <div>
                <dt>{t("运行配置")}</dt>
                <dd data-testid="profile">{snapshot.profile ?? t("无")}</dd>
              </div>
              {status?.note ? (
                <div className="col-span-full">
                  <dt>{t("说明")}</dt>
                  <dd data-testid="status-note">{status.note}</dd>
                </div>
              ) : null}
            </dl>
          </section>
        ) : (
          <div aria-label={t("加载中")} className="flex flex-col gap-3" data-testid="loading">
            <div className="h-24 animate-pulse rounded-xl bg-muted" />
            <div className="h-40 animate-pulse rounded-xl bg-muted" />
          </div>
        )}
      </main>
      <Toaster theme="dark" position="bottom-right" closeButton containerAriaLabel={t("通知")} />
    </div>
  );
}
