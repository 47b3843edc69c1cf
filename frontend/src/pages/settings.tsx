import { useEffect, useState } from "react";
import { toast } from "sonner";
import { Button } from "../components/ui/button";
import { Card, CardHeader, CardTitle } from "../components/ui/card";
import { Switch } from "../components/ui/switch";
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "../components/ui/dialog";
import { NativeSelect, RadioGroup, RadioItem } from "../components/ui/select";
import { Notice } from "../components/notice";
import { useTexts } from "../lib/i18n";
import { formatBytes } from "../lib/format";
import type { Bridge, SearchBackend } from "../lib/use-bridge";
import type { Confirm } from "../shell/confirm";
import { LogExportDialog } from "./log-export-dialog";

export interface SettingsProps {
  bridge: Bridge;
  confirm: Confirm;
  onManageTokens: () => void;
  clearLogsRequest: { nonce: number; defaultScope: "deleted_velks" } | undefined;
  onConsumeClearLogsRequest: () => void;
}

export const INDEX_TEXTS: Record<string, string> = {
  waiting: "等待建立索引",
  indexing: "正在建立索引",
  ready: "NTFS 索引已就绪",
  directory_search: "文件夹索引已就绪",
  unavailable: "索引不可用",
  clearing: "正在清除索引",
  cleared: "索引已清除。自动索引已暂停。",
  clear_failed: "无法清除索引。自动索引已暂停。",
};

// Which back end file search has and why, as the snapshot tells it.
function searchBackendText(t: (key: string, ...args: unknown[]) => string, b: SearchBackend): string {
  const folder = b.engine_folder ?? "";
  const file = b.engine_file ?? "";
  switch (b.reason) {
    case "found":
      return b.machine_everything
        ? t("搜索：{0} 中的 Everything 引擎（专用实例及你正在运行的 Everything），内置索引作为后备", folder)
        : t("搜索：{0} 中的 Everything 引擎（开发配置下仅用专用实例），内置索引作为后备", folder);
    case "missing":
      return t("搜索：内置索引 — {0} 中没有 Everything 引擎（缺少 {1}）", folder, file);
    case "unusable":
      return t("搜索：内置索引 — {0} 中的 {1} 是文件夹或链接，不是引擎", folder, file);
    case "switched_off":
      return t("搜索：内置索引 — Everything 引擎已被 VELK_CONNECTOR_DISABLE_EVERYTHING 关闭");
    default:
      return t("搜索：内置索引 — 无法确定程序所在的文件夹");
  }
}

const LANGUAGE_NAMES: Array<[string, string]> = [
  ["zh-CN", "简体中文"],
  ["en", "English"],
  ["ja", "日本語"],
  ["ko", "한국어"],
];

function Row({ title, note, children, id }: { title: string; note?: React.ReactNode; children?: React.ReactNode; id?: string }) {
  return (
    <div id={id} tabIndex={id ? -1 : undefined} className="flex flex-wrap items-center justify-between gap-3 border-t border-border pt-4 outline-none first:border-t-0 first:pt-0">
      <div className="flex min-w-0 flex-1 flex-col gap-0.5">
        <p className="text-sm font-medium">{title}</p>
        {note ? <div className="text-xs text-muted-foreground">{note}</div> : null}
      </div>
      <div className="flex flex-wrap items-center gap-2">{children}</div>
    </div>
  );
}

export default function SettingsPage({ bridge, confirm, onManageTokens, clearLogsRequest, onConsumeClearLogsRequest }: SettingsProps) {
  const { t, language } = useTexts();
  const s = bridge.snapshot;
  const [exportOpen, setExportOpen] = useState(false);
  const [clearOpen, setClearOpen] = useState(false);
  const [startScope, setStartScope] = useState<"all" | "deleted_velks">("all");
  useEffect(() => {
    if (!clearLogsRequest) return;
    setStartScope(clearLogsRequest.defaultScope);
    setClearOpen(true);
    onConsumeClearLogsRequest();
  }, [clearLogsRequest, onConsumeClearLogsRequest]);
  if (!s) return null;
  const busy = Boolean(bridge.busy);
  const dev = s.profile === "development";
  const inDesktop = bridge.inDesktop;
  const index = s.index_status ?? {};
  const searchOn = Boolean(s.file_access && s.file_access.search !== "off");
  const fastHint = s.file_access?.search === "all_local" && s.ntfs_search_service === false;
  const clearable = (searchOn || (index.bytes ?? 0) > 0 || index.state === "clear_failed") && index.state !== "cleared" && index.state !== "clearing";
  const rebuildable = index.state === "cleared" && searchOn;
  const legacySwitchable = Boolean(s.legacy_api_enabled || s.legacy_api_can_enable);
  const tokens = s.agent_tokens ?? [];
  let indexText =
    !searchOn && index.state === "waiting"
      ? t("保存搜索权限后，Quorvane 会在后台为文件建立索引。")
      : index.state === "ready" && s.platform === "macos"
        ? t("Spotlight 索引已就绪")
        : t(INDEX_TEXTS[index.state ?? "waiting"] ?? INDEX_TEXTS.waiting);
  if (typeof index.bytes === "number") indexText += t(" · 大小：{0}", formatBytes(index.bytes));
  // The engine runs on Windows only: elsewhere the built-in index is all there is.
  const backendText = s.platform === "windows" && s.search_backend ? searchBackendText(t, s.search_backend) : null;

  const setLegacy = (on: boolean) => {
    const run = async () =>
      (
        await bridge.run(
          on ? "正在启用旧版接口" : "正在停用旧版接口",
          "set_legacy_api_enabled",
          { enabled: on },
          on ? t("旧版 /api 接口已启用") : t("旧版 /api 接口已停用"),
        )
      ).ok;
    if (on)
      confirm({
        title: t("启用旧版 /api 接口？"),
        description: t("仅在你仍使用早期 File Bridge 客户端时启用。这会在当前公网端点上开放 /api/*，并使用单独的旧版令牌文件。"),
        action: t("启用"),
        variant: "danger",
        execute: run,
      });
    else if (!s.agent_enabled && s.desktop?.desired_enabled)
      confirm({
        title: t("停用旧版 /api 接口？"),
        description: t("旧版 /api/* 路由会立即停止并暂停连接。停用期间旧版令牌失效，本地文件会保留，以便之后重新启用。"),
        action: t("停用"),
        execute: run,
      });
    else void run();
  };

  return (
    <div className="page-stack" data-testid="settings-page">
      <Card>
        <CardHeader>
          <CardTitle>{t("常规")}</CardTitle>
        </CardHeader>
        <Row title={t("显示语言")}>
          <NativeSelect
            aria-label={t("显示语言")}
            className="w-40"
            value={s.desktop?.language ?? language}
            disabled={busy}
            data-testid="language-select"
            onChange={(e) => void bridge.run("正在切换显示语言", "set_language", { language: e.target.value })}
          >
            {LANGUAGE_NAMES.map(([v, name]) => (
              <option key={v} value={v} lang={v}>
                {name}
              </option>
            ))}
          </NativeSelect>
        </Row>
        <Row
          title={t("开机启动")}
          note={dev ? t("开发模式不会改动正式版的开机启动设置。") : s.autostart === null ? t("无法读取开机启动设置。请重试。") : t("登录时在托盘中静默启动 Quorvane。")}
        >
          <Switch
            aria-label={t("开机启动")}
            checked={s.autostart === true}
            disabled={busy || dev || s.autostart === null || s.autostart === undefined}
            onCheckedChange={(on) => void bridge.run("正在更新 Windows 开机启动", "set_autostart", { enable: on }, t("Windows 开机启动设置已保存"))}
          />
        </Row>
        <Row title={t("关闭时最小化到托盘")} note={t("关闭窗口时让 Quorvane 继续在系统托盘中运行。")}>
          <Switch
            aria-label={t("关闭时最小化到托盘")}
            checked={s.desktop?.close_to_tray !== false}
            disabled={busy}
            onCheckedChange={(on) => void bridge.run("正在保存窗口偏好", "save_preferences", { closeToTray: on }, t("窗口偏好已保存"))}
          />
        </Row>
        <Row title={t("新版本桌面通知")} note={t("后台检查发现可用更新时发送系统通知。")}>
          <Switch
            aria-label={t("新版本桌面通知")}
            checked={s.desktop?.update_notifications_enabled !== false}
            disabled={busy}
            onCheckedChange={(on) =>
              void bridge.run("正在保存更新通知偏好", "save_preferences", { updateNotificationsEnabled: on }, t("更新通知偏好已保存"))
            }
          />
        </Row>
      </Card>
      <Card>
        <CardHeader>
          <CardTitle>{t("数据")}</CardTitle>
        </CardHeader>
        <Row title={t("本地数据")} note={<span className="break-all">{t("保存在 {0}", s.home ?? "")}</span>}>
          <Button size="sm" variant="outline" disabled={busy} onClick={() => void bridge.run("正在打开数据文件夹", "open_local_folder", {})}>
            {t("打开文件夹")}
          </Button>
        </Row>
        <Row
          title={t("本地文件索引")}
          note={
            <>
              <span aria-live="polite">{indexText}</span>
              {backendText ? (
                <span className="block break-all" data-testid="search-backend">
                  {backendText}
                </span>
              ) : null}
            </>
          }
        >
          {fastHint ? (
            <Button size="sm" variant="outline" disabled={busy} onClick={() => void bridge.run("正在打开快速索引说明", "open_tool_setup", { tool: "everything" })}>
              {t("设置说明")}
            </Button>
          ) : null}
          {rebuildable ? (
            <Button size="sm" variant="outline" disabled={busy} onClick={() => void bridge.run("正在重新开始索引", "rebuild_search_index", {}, t("已开始重建索引"))}>
              {t("重建索引")}
            </Button>
          ) : null}
          {clearable ? (
            <Button
              size="sm"
              variant="outline"
              disabled={busy}
              onClick={() =>
                confirm({
                  title: t("清除本地索引？"),
                  description: t("这会清除 Quorvane 的搜索索引。再次使用 Velk 搜索前，请手动重建索引。"),
                  action: t("清除索引"),
                  variant: "danger",
                  execute: async () => (await bridge.run("正在清除本地索引", "clear_search_index", {}, t("本地索引已清除"))).ok,
                })
              }
            >
              {index.state === "clear_failed" ? t("重试清除索引") : t("清除本地索引")}
            </Button>
          ) : null}
          <Button size="sm" variant="ghost" disabled={busy} onClick={() => void bridge.run("正在打开索引文件夹", "open_index_folder", {})}>
            {t("打开文件夹")}
          </Button>
        </Row>
        <Row id="settings-logs-row" title={t("日志数据")} note={t("保存应用活动和运行日志 · {0}", formatBytes(s.log_bytes ?? 0))}>
          <Button
            size="sm"
            variant="outline"
            disabled={busy || !inDesktop}
            onClick={() => {
              setStartScope("all");
              setClearOpen(true);
            }}
          >
            {t("清除日志")}
          </Button>
          <Button size="sm" variant="outline" disabled={busy || !inDesktop} onClick={() => setExportOpen(true)} data-testid="settings-export">
            {t("导出日志")}
          </Button>
          <Button size="sm" variant="ghost" disabled={busy || !inDesktop} onClick={() => void bridge.run("正在打开日志文件夹", "open_logs_folder", { kind: "audit" })}>
            {t("打开文件夹")}
          </Button>
        </Row>
        <Row
          title={t("本地令牌")}
          note={tokens.length > 0 ? t("已创建 {0} 个 Velk 令牌（仅保存哈希）", tokens.length) : t("用于连接 Velk 的专用令牌（尚未创建）")}
        >
          <Button
            size="sm"
            variant="outline"
            disabled={busy || tokens.length === 0}
            onClick={() =>
              confirm({
                title: t("撤销所有 Velk 令牌？"),
                description: s.legacy_api_enabled
                  ? t("所有已创建的 Velk 令牌会立即失效。“文件权限”和旧版 File Bridge 设置保持不变。")
                  : t("所有已创建的 Velk 令牌会立即失效。已保存的“文件权限”不会被删除。"),
                action: t("撤销所有令牌"),
                variant: "danger",
                execute: async () => (await bridge.run("正在撤销所有 Velk 令牌", "revoke_all_agent_tokens", {}, t("所有 Velk 令牌已撤销"))).ok,
              })
            }
          >
            {t("全部撤销")}
          </Button>
          <Button size="sm" variant="ghost" onClick={onManageTokens}>
            {t("管理令牌")}
          </Button>
        </Row>
      </Card>
      <Card>
        <CardHeader>
          <CardTitle>{t("兼容性")}</CardTitle>
        </CardHeader>
        <Row
          title={t("旧版 /api 接口")}
          note={t("仅用于兼容早期 File Bridge（/api/*）——需先在“文件权限”中保存一个所选文件夹才能启用。Quorvane v0.1.0 及以上的用户不需要。")}
        >
          <Switch aria-label={t("旧版 /api 接口")} checked={Boolean(s.legacy_api_enabled)} disabled={busy || !legacySwitchable} onCheckedChange={setLegacy} />
        </Row>
        {s.legacy_api_enabled ? (
          <Row title={t("旧版文件令牌")} note={t("仅用于旧版 /api 路由；上面的开关关闭后立即失效")}>
            <Button
              size="sm"
              variant="outline"
              disabled={busy || !s.initialized}
              onClick={() =>
                confirm({
                  title: t("轮换旧版文件令牌？"),
                  description: t("当前的旧版文件令牌会立即过期。轮换后请更新旧版客户端的配置。"),
                  action: t("轮换令牌"),
                  execute: async () => (await bridge.run("正在轮换旧版文件令牌", "rotate_file_token", {}, t("旧版文件令牌已轮换"))).ok,
                })
              }
            >
              {t("轮换令牌")}
            </Button>
            <Button
              size="sm"
              variant="ghost"
              disabled={busy || !s.initialized}
              onClick={() => void bridge.run("正在定位令牌文件", "open_legacy_token", {}, undefined, false)}
            >
              {t("打开文件夹")}
            </Button>
          </Row>
        ) : null}
      </Card>
      <ClearLogsDialog bridge={bridge} open={clearOpen} startScope={startScope} onOpenChange={setClearOpen} />
      <LogExportDialog open={exportOpen} onOpenChange={setExportOpen} bridge={bridge} />
    </div>
  );
}

function ClearLogsDialog({ bridge, open, startScope, onOpenChange }: { bridge: Bridge; open: boolean; startScope: "all" | "deleted_velks"; onOpenChange: (o: boolean) => void }) {
  const { t, diagnostic } = useTexts();
  const [scope, setScope] = useState(startScope);
  const [clearing, setClearing] = useState(false);
  const [error, setError] = useState<string | undefined>();
  useEffect(() => {
    if (!open) return;
    setScope(startScope);
    setError(undefined);
  }, [open, startScope]);
  const locked = clearing || Boolean(bridge.busy);
  const clear = async () => {
    setClearing(true);
    setError(undefined);
    const r = await bridge.run("正在清除日志", "clear_logs", { scope });
    setClearing(false);
    if (!r.ok) return setError(r.error);
    if (scope === "all") toast.success(t("日志已清除"));
    else if ((r.data?.removed ?? 0) > 0) toast.success(t("已清除已删除 Velk 的 {0} 条历史日志", r.data.removed));
    else toast.info(t("没有找到已删除 Velk 的历史日志"));
    onOpenChange(false);
  };
  return (
    <Dialog open={open} onOpenChange={(o) => !locked && onOpenChange(o)}>
      {open ? (
        <DialogContent closeLabel={locked ? undefined : t("关闭|action")} data-testid="clear-logs-dialog">
          <DialogHeader>
            <DialogTitle>{t("清除日志")}</DialogTitle>
            <DialogDescription>{t("选择要清除的日志。此操作无法撤销。")}</DialogDescription>
          </DialogHeader>
          <RadioGroup value={scope} onValueChange={(v) => setScope(v as typeof scope)} aria-label={t("清除日志")} disabled={locked}>
            <RadioItem value="deleted_velks">
              <span className="font-medium">{t("仅清除已删除 Velk 的日志")}</span>
              <span className="text-xs text-muted-foreground">{t("删除已删除 Velk 令牌的访问日志和归档文件，保留有效 Velk 的日志和全部运行日志。")}</span>
            </RadioItem>
            <RadioItem value="all">
              <span className="font-medium">{t("清除所有日志")}</span>
              <span className="text-xs text-muted-foreground">{t("清空内存缓存，并删除所有本地访问日志和运行日志文件。")}</span>
            </RadioItem>
          </RadioGroup>
          {error ? (
            <Notice title={t("操作失败")} error>
              <p>{diagnostic(error)}</p>
            </Notice>
          ) : null}
          <DialogFooter>
            <Button variant="outline" disabled={locked} onClick={() => onOpenChange(false)}>
              {t("取消")}
            </Button>
            <Button variant={scope === "all" ? "danger" : "warning"} disabled={locked} onClick={() => void clear()}>
              {clearing ? t("处理中…") : t("清除日志")}
            </Button>
          </DialogFooter>
        </DialogContent>
      ) : null}
    </Dialog>
  );
}
