import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { toast } from "sonner";
import { Check, ChevronDown, ChevronUp } from "lucide-react";
import { Button } from "./components/ui/button";
import { Input, Label, Textarea } from "./components/ui/input";
import { NativeSelect } from "./components/ui/select";
import { cn, useTexts } from "./lib/utils";
import { connectorInstructions, effectiveScopes, generateTokenTexts, needsFunnelAccessControls, setupRootTargetId, tailscaleLoginUrl } from "./lib/instructions";
import { providerLabel } from "./lib/format";
import { useCopied } from "./lib/use-copied";
import { writeClipboard } from "./lib/clipboard";
import { providerToolInstalled, type Bridge, type DesktopSnapshot } from "./lib/use-bridge";
import type { DeviceNameState } from "./lib/device-name";
import {
  firstTokenScopes,
  guideModel,
  readVerification,
  verificationKey,
  type KeyValueStore,
  type Step,
  type Verification,
} from "./lib/setup-guide-model";
import type { Confirm, Navigate, PageKey } from "./shell/confirm";
import { START_CONNECTION } from "./shell/status";
import { DeviceNameField } from "./pages/device-name-field";

export interface SetupGuideProps {
  bridge: Bridge;
  deviceName: DeviceNameState;
  store: KeyValueStore;
  storageKey: string;
  page: PageKey;
  expanded: boolean;
  suspended: boolean;
  activation: number;
  confirm: Confirm;
  onExpand: () => void;
  onCollapse: () => void;
  onDismiss: () => void;
  onNavigate: Navigate;
  onHeightChange: (px: number) => void;
  onProgressChange: (unfinished: boolean) => void;
  onVerification: (record: Verification | undefined) => void;
  onTestPublicConnection: () => void;
}

const STEP_TITLES = ["选择文件权限", "设置公网访问", "连接 Velk", "确认首次测试"];

export function SetupGuide(p: SetupGuideProps) {
  const { t, language, diagnostic } = useTexts();
  const s = p.bridge.snapshot as DesktopSnapshot;
  const busy = Boolean(p.bridge.busy);
  const [stored, setStored] = useState<Verification | undefined>(() => readVerification(p.store, p.storageKey));
  const [choice, setChoice] = useState<{ step: Step; recommended: Step } | undefined>();
  const [alias, setAlias] = useState(stored?.alias ?? "");
  const [attempt, setAttempt] = useState<{ text: string; fingerprint: string | undefined; ok: boolean } | undefined>();
  const [instrCopied, markInstr, resetInstr] = useCopied();
  const [tokenCopied, markToken, resetToken] = useCopied();
  const [stepError, setStepError] = useState<{ step: Step; message: string } | undefined>();
  const [tokenError, setTokenError] = useState<{ fingerprint: string | undefined; message: string } | undefined>();
  const [rechecking, setRechecking] = useState(false);
  const [helpOpen, setHelpOpen] = useState(false);
  const [firstNote, setFirstNote] = useState("");
  const [fresh, setFresh] = useState<{ id: string; secret: string } | undefined>();
  const frame = useRef<HTMLDivElement>(null);
  const title = useRef<HTMLHeadingElement>(null);
  const footer = useRef<HTMLDivElement>(null);
  const manualBox = useRef<HTMLTextAreaElement>(null);

  const m = guideModel(t, s, stored, alias);
  // A record that no longer counts is removed.
  useEffect(() => {
    if (stored && !m.record && m.fingerprint !== undefined) {
      p.store.removeItem(verificationKey(p.storageKey));
      setStored(undefined);
    }
  }, [stored, m.record, m.fingerprint, p.store, p.storageKey]);
  useEffect(() => p.onVerification(m.record), [m.record?.scope, m.record?.read]); // eslint-disable-line
  useEffect(() => p.onProgressChange(!m.readConfirmed), [m.readConfirmed]); // eslint-disable-line

  const current: Step =
    choice && choice.recommended === m.recommended && m.enabled(choice.step) ? choice.step : m.recommended;
  const choose = (step: Step) => {
    setChoice({ step, recommended: m.recommended });
    setStepError(undefined);
  };
  const kind = s.desktop?.provider?.kind ?? "tailscale";
  const tailnet = kind === "tailscale_serve";
  const dev = s.profile === "development";
  const freshSecret = fresh && m.token && fresh.id === m.token.id ? fresh.secret : undefined;
  const deviceSaved = p.deviceName.saved;
  useEffect(() => {
    setAttempt(undefined);
    resetInstr();
  }, [deviceSaved, resetInstr]);
  useEffect(() => setStepError(undefined), [kind]);
  useEffect(() => resetToken(), [m.token?.id, resetToken]);

  const instructions = useMemo(() => {
    if (!m.address || !p.deviceName.canCopy) return undefined;
    return connectorInstructions({
      language,
      base: m.address,
      test: m.test.instruction,
      device: deviceSaved,
      scopes: m.token ? effectiveScopes(m.token) : Boolean(s.exec_available),
      note: m.token?.note,
      tailnetOnly: tailnet,
      platform: s.platform,
    });
  }, [m.address, p.deviceName.canCopy, language, m.test.instruction, deviceSaved, m.token, s.exec_available, tailnet, s.platform]);
  const copied = attempt !== undefined && attempt.ok && attempt.text === instructions && attempt.fingerprint === m.fingerprint;
  const handedOver = instructions !== undefined && (copied || m.tokenEntered);

  // Height report for the page area and the update notice.
  useLayoutEffect(() => {
    const el = frame.current;
    if (!el) return () => p.onHeightChange(0);
    const report = () => p.onHeightChange(el.getClientRects().length > 0 ? Math.ceil(el.getBoundingClientRect().height) + 16 : 0);
    report();
    const ro = typeof ResizeObserver === "undefined" ? undefined : new ResizeObserver(report);
    ro?.observe(el);
    return () => {
      ro?.disconnect();
      p.onHeightChange(0);
    };
  }, [p.expanded, p.suspended]); // eslint-disable-line
  useEffect(() => {
    if (p.expanded && p.activation > 0) title.current?.focus();
  }, [p.activation]); // eslint-disable-line

  // Preflight while bringing a Tailscale connection up.
  const tailscale = kind === "tailscale" || kind === "tailscale_serve";
  const tool = dev || providerToolInstalled(s);
  const wantsPreflight = p.expanded && !p.suspended && current === 1 && !dev && tailscale && providerToolInstalled(s) && !m.address;
  useEffect(() => {
    if (wantsPreflight) void p.bridge.checkTailscalePreflight(false);
  }, [wantsPreflight]); // eslint-disable-line

  const stepRun = async (label: string, command: "open_tool_setup" | "open_tailscale_auth_url" | "toggle_connection", args: never) => {
    const r = await p.bridge.run(label, command, args, undefined, false);
    if (!r.ok) setStepError({ step: current, message: r.error });
  };

  const storeRecord = (read: boolean) => {
    if (!m.address || !m.fingerprint || busy) return;
    if (read ? !m.tokenEntered : !(m.endpointUsable && instructions)) return;
    const record: Verification = { scope: m.fingerprint, alias: m.test.alias, address: m.address, read };
    p.store.setItem(verificationKey(p.storageKey), JSON.stringify(record));
    setStored(record);
    setChoice(undefined);
    if (read) setFresh(undefined);
    setTimeout(() => footer.current?.querySelector<HTMLButtonElement>("button")?.focus(), 0);
  };

  const copyInstructions = async () => {
    if (!instructions) return;
    const ok = await writeClipboard(instructions);
    setAttempt({ text: instructions, fingerprint: m.fingerprint, ok });
    if (ok) {
      resetToken();
      markInstr();
      toast.success(t("说明已复制。可以发送给 Velk 了。"));
    } else {
      toast.error(t("复制失败，请手动选择复制。"));
      setTimeout(() => {
        manualBox.current?.scrollIntoView({ block: "nearest" });
        manualBox.current?.focus();
        manualBox.current?.select();
      }, 0);
    }
  };

  const copyToken = async () => {
    setTokenError(undefined);
    try {
      if (freshSecret) {
        if (p.bridge.inDesktop) await p.bridge.call("copy_secret_text", { secret: freshSecret });
        else if (!(await writeClipboard(freshSecret))) throw new Error(t("无法复制令牌，请重试。"));
      } else if (m.token) await p.bridge.call("copy_pending_agent_token", { id: m.token.id });
      resetInstr();
      markToken();
      toast.success(t("令牌已复制。请粘贴到 Velk 安全卡片中。"));
    } catch (e) {
      setTokenError({ fingerprint: m.fingerprint, message: e instanceof Error ? e.message : String(e) });
    }
  };

  const generateFirstToken = () => {
    const texts = generateTokenTexts(t);
    p.confirm({
      title: texts.title,
      description: texts.description,
      action: texts.action,
      execute: async () => {
        const r = await p.bridge.run(texts.busy, "create_agent_token", { draft: { note: firstNote.trim(), scopes: firstTokenScopes(s), roots: null } }, texts.done);
        if (r.ok) {
          setFirstNote("");
          setFresh({ id: r.data.token.id, secret: r.data.secret });
        }
        return r.ok;
      },
    });
  };

  const rotate = () => {
    if (!m.token) return;
    const id = m.token.id;
    p.confirm({
      title: t("轮换以获取新令牌？"),
      description: t("磁盘上只保存令牌的哈希。轮换会让旧令牌失效，并在这一步把新密钥保存在内存中。"),
      action: t("轮换令牌"),
      execute: async () => {
        const r = await p.bridge.run("正在轮换令牌", "rotate_agent_token", { id }, t("已生成新令牌。请立即安全复制。"));
        if (r.ok) setFresh({ id: r.data.token.id, secret: r.data.secret });
        return r.ok;
      },
    });
  };

  if (!p.expanded) {
    if (m.finished) return null;
    const text = m.readConfirmed ? t("设置完成") : m.simulationDone ? t("本地设置完成") : t("继续设置 · {0}/{1}", m.recommended + 1, 4);
    return (
      <div ref={frame} className="setup-guide-frame" hidden={p.suspended}>
        <Button onClick={p.onExpand} aria-label={t("展开设置引导，{0}", text)} data-testid="guide-expand" id="guide-expand">
          {text}
        </Button>
      </div>
    );
  }

  const st = s.status ?? {};
  const preflight = tailscale && providerToolInstalled(s) && !dev ? p.bridge.tailscalePreflight : undefined;
  const errorOfStep = stepError?.step === current ? stepError.message : undefined;
  const httpsMissing = preflight?.state === "https_disabled" || (st.note ?? "").includes("HTTPS Certificates") || (errorOfStep ?? "").includes("HTTPS Certificates");
  const login = tailscale ? (errorOfStep && tailscaleLoginUrl(errorOfStep)) || tailscaleLoginUrl(st.note ?? "") : undefined;
  const acls = kind === "tailscale" && !login && needsFunnelAccessControls(`${errorOfStep ?? ""}\n${st.note ?? ""}`);
  const switching = st.health === "Starting" || st.health === "Stopping" || p.bridge.busy === START_CONNECTION;
  const showSettings =
    p.page !== "connection" && (!tailscale || errorOfStep !== undefined || Boolean(s.desktop?.desired_enabled) || preflight?.state === "out_of_sync" || preflight?.state === "https_disabled");

  const stepTitle = (i: Step) => (i === 1 ? (dev ? t("启动本地模拟") : tailnet ? t("设置 Tailnet 访问") : t(STEP_TITLES[1])) : t(STEP_TITLES[i]));
  const status = m.readConfirmed ? t("完成") : m.simulationDone ? t("本地设置完成") : `${current + 1} / 4`;

  let content: React.ReactNode = null;
  let foot: React.ReactNode = null;
  if (current === 0) {
    content = <p>{t("选择文件夹或磁盘。Velk 可以在你保存的范围内搜索、读取和写入。")}</p>;
    foot = m.accessDone ? (
      <Button onClick={() => choose(1)}>{tailnet ? t("继续设置 Tailnet 访问") : t("继续设置公网访问")}</Button>
    ) : (
      <Button
        data-testid="guide-set-permissions"
        onClick={() => {
          p.onNavigate("roots", "setup-file-access");
          p.onCollapse();
        }}
      >
        {t("设置文件权限")}
      </Button>
    );
  } else if (current === 1 && !m.agentReady) {
    content = (
      <>
        <p>{t("文件权限已保存。为你的第一个 Velk 生成专用令牌以准备连接；之后可以在“连接”页添加更多独立的令牌。")}</p>
        <Label htmlFor="setup-first-token-note">{t("Velk 备注（可选）")}</Label>
        <Input id="setup-first-token-note" maxLength={48} autoComplete="off" placeholder={t("例如：主助手")} value={firstNote} onChange={(e) => setFirstNote(e.target.value)} />
      </>
    );
    foot = (
      <Button disabled={busy} onClick={generateFirstToken} data-testid="guide-generate-token">
        {t("生成 Velk 令牌")}
      </Button>
    );
  } else if (current === 1 && dev) {
    content = <p>{m.simulationDone ? t("模拟连接正在运行，本地设置已完成。请在正式版中验证公网访问并测试 Velk。") : t("这个配置运行本地模拟。公网验证在正式版中进行。")}</p>;
    foot = m.simulationDone ? (
      <Button onClick={p.onDismiss}>{t("关闭引导")}</Button>
    ) : (
      <Button
        disabled={busy || switching}
        data-testid="guide-start-simulation"
        onClick={() => void stepRun(START_CONNECTION, "toggle_connection", { enable: true } as never)}
      >
        {busy || switching ? t("正在启动…") : t("启动模拟连接")}
      </Button>
    );
  } else if (current === 1 && m.address) {
    content = (
      <>
        <p>
          {tailnet ? t("Tailnet 地址") : t("公网地址")}: <span className="select-all break-all font-mono text-xs">{m.address}</span>
        </p>
        <p className="text-muted-foreground">
          {m.peerVerified
            ? t("已收到 Velk 的实时请求，端点可达性已确认。")
            : m.passed
              ? tailnet
                ? t("本机 Tailnet 自检通过。")
                : t("本机公网自检通过。")
              : m.inconclusive
                ? t("本机自检无法得出结论（常见于本机代理/VPN 或不支持 NAT 回环的路由器，并不代表对方无法连接）。请继续，并直接在 Velk 中验证。")
                : m.failed
                  ? tailnet
                    ? t("Tailnet 端点返回了意外的响应。请检查设置后重试。")
                    : t("公网端点返回了意外的响应。请检查设置后重试。")
                  : t("连接已就绪。请继续连接 Velk，或先运行一次可选的本机自检。")}
        </p>
        {st.tailscale_out_of_sync ? <p className="text-[var(--warning-foreground)]">{t("Tailscale 似乎与协调服务器不同步。请先检查 Tailscale 状态以及本机代理/VPN 的路由规则。")}</p> : null}
      </>
    );
    foot = (
      <>
        <Button variant={m.endpointUsable ? "outline" : "default"} disabled={busy} onClick={p.onTestPublicConnection}>
          {m.failed
            ? tailnet
              ? t("重试 Tailnet 验证")
              : t("重试公网验证")
            : m.inconclusive || m.passed
              ? t("重新自检")
              : t("本机自检（可选）")}
        </Button>
        {m.endpointUsable ? <Button onClick={() => choose(m.tokenEntered ? 3 : 2)}>{t("继续连接 Velk")}</Button> : null}
      </>
    );
  } else if (current === 1) {
    const lines: string[] = [];
    if (m.readConfirmed && !s.desktop?.desired_enabled) lines.push(t("你的首次测试已完成。连接已暂停。"));
    if (kind === "tailscale")
      lines.push(tool ? t("登录 Tailscale，确认管理后台已启用 MagicDNS、HTTPS Certificates 以及 Access controls 中的 Funnel 权限，然后启动连接。") : t("请安装 Tailscale，然后重新检查。"));
    else if (kind === "tailscale_serve")
      lines.push(tool ? t("登录 Tailscale，确认管理后台已启用 MagicDNS 和 HTTPS Certificates，并确认 Velk 云端电脑在同一个 tailnet 中。") : t("请安装 Tailscale，然后重新检查。"));
    else lines.push(tool ? t("正在使用 {0}。请在“连接”页配置域名和命名隧道。", providerLabel(kind, t)) : t("请安装 Cloudflare 的 cloudflared 工具，然后重新检查。"));
    if (preflight?.state === "logged_out") lines.push(t("Tailscale 已安装，但尚未登录或未运行。请先在 Tailscale 客户端中登录。"));
    if (preflight?.state === "out_of_sync") lines.push(t("Tailscale 似乎与协调服务器不同步。请先检查 Tailscale 状态以及本机代理/VPN 的路由规则。"));
    if (preflight?.state === "https_disabled") lines.push(t("你的 tailnet 尚未启用 HTTPS Certificates。请先在 Tailscale 管理后台的 DNS 页面启用。"));
    if (s.desktop?.desired_enabled && st.note && st.note !== errorOfStep) lines.push(diagnostic(st.note));
    if (st.relocated_from && st.effective_https_port) lines.push(t("HTTPS 端口 {0} 不可用，已自动切换到端口 {1} 以保持运行。", st.relocated_from, st.effective_https_port));
    const checking = rechecking || p.bridge.preflightChecking;
    content = (
      <>
        {lines.map((l, i) => (
          <p key={i}>{l}</p>
        ))}
        <div className="flex flex-wrap gap-2">
          {!tool || ["logged_out", "out_of_sync", "https_disabled"].includes(preflight?.state ?? "") ? (
            <Button
              size="xs"
              variant="outline"
              disabled={checking || busy}
              onClick={async () => {
                setRechecking(true);
                await p.bridge.refresh();
                if (tailscale && !dev) await p.bridge.checkTailscalePreflight(true);
                setRechecking(false);
              }}
            >
              {checking ? t("正在检查…") : t("重新检查")}
            </Button>
          ) : null}
          {login ? (
            <Button size="xs" variant="outline" onClick={() => void stepRun("正在打开 Tailscale 授权页面", "open_tailscale_auth_url", { url: login } as never)}>
              {tailnet ? t("打开 Tailscale 授权") : t("打开 Funnel 授权")}
            </Button>
          ) : null}
          {httpsMissing ? (
            <Button size="xs" variant="outline" onClick={() => void stepRun("正在打开设置说明", "open_tool_setup", { tool: "tailscale_dns" } as never)}>
              {t("打开 Tailscale DNS 设置")}
            </Button>
          ) : null}
          {acls ? (
            <Button size="xs" variant="outline" onClick={() => void stepRun("正在打开设置说明", "open_tool_setup", { tool: "tailscale_acls" } as never)}>
              {t("打开 Tailscale ACL 设置")}
            </Button>
          ) : null}
          {showSettings ? (
            <Button size="xs" variant="outline" onClick={() => p.onNavigate("connection", "provider")}>
              {tailscale ? t("切换连接方式") : t("查看连接设置")}
            </Button>
          ) : null}
        </div>
        {tailscale && providerToolInstalled(s) ? (
          <>
            <Button size="xs" variant="link" className="w-fit p-0" onClick={() => setHelpOpen(!helpOpen)} aria-expanded={helpOpen} aria-controls="setup-tailscale-help">
              {tailnet ? t("登录与 Tailscale Serve 指南") : t("登录与 Funnel 授权")}
            </Button>
            {helpOpen ? (
              <div id="setup-tailscale-help" className="flex flex-wrap gap-2">
                {(
                  [
                    ["tailscale_login", "本系统的登录说明"],
                    ["tailscale_dns", "Tailscale DNS 设置"],
                    ...(kind === "tailscale" ? [["tailscale_acls", "Tailscale ACL 设置"]] : []),
                    tailnet ? ["tailscale_serve", "Serve 指南"] : ["tailscale_funnel", "Funnel 授权指南"],
                  ] as Array<[string, string]>
                ).map(([toolName, label]) => (
                  <Button key={toolName} size="xs" variant="outline" onClick={() => void stepRun("正在打开设置说明", "open_tool_setup", { tool: toolName } as never)}>
                    {t(label)}
                  </Button>
                ))}
              </div>
            ) : null}
          </>
        ) : null}
      </>
    );
    foot = tool ? (
      <Button disabled={busy || switching} onClick={() => void stepRun(START_CONNECTION, "toggle_connection", { enable: true } as never)}>
        {switching ? t("正在启动…") : s.desktop?.desired_enabled ? t("重试连接") : t("启动连接")}
      </Button>
    ) : (
      <Button onClick={() => void stepRun("正在打开设置说明", "open_tool_setup", { tool: kind === "cloudflare_named" ? "cloudflared" : "tailscale" } as never)}>
        {kind === "cloudflare_named" ? t("下载 cloudflared") : t("下载 Tailscale")}
      </Button>
    );
  } else if (current === 2) {
    const canCopyToken = Boolean(freshSecret) || Boolean(m.token?.has_pending_secret);
    content = (
      <>
        <DeviceNameField id="setup-device-name" state={p.deviceName} layout="inline" />
        <p>{t("把说明发送给 Velk。打开 Velk 返回的安全卡片，然后复制并粘贴令牌。Velk 首次连接时会把名称同步到“连接”页。")}</p>
        {m.test.aliases.length > 1 ? (
          <>
            <Label htmlFor="setup-guide-alias">{t("测试文件夹")}</Label>
            <NativeSelect id="setup-guide-alias" value={m.test.alias} onChange={(e) => setAlias(e.target.value)}>
              {m.test.aliases.map((a) => (
                <option key={a} value={a}>
                  {a}
                </option>
              ))}
            </NativeSelect>
          </>
        ) : null}
        <div className="flex flex-wrap gap-2">
          <Button size="sm" disabled={busy || !instructions} onClick={() => void copyInstructions()} data-testid="guide-copy-instructions">
            {instrCopied ? t("说明已复制") : handedOver ? t("再次复制说明") : t("复制说明")}
          </Button>
          {canCopyToken ? (
            <Button size="sm" variant="outline" onClick={() => void copyToken()} data-testid="guide-copy-token">
              {tokenCopied ? t("令牌已复制") : t("复制 Velk 令牌")}
            </Button>
          ) : m.token ? (
            <Button size="sm" variant="outline" disabled={busy} onClick={rotate}>
              {t("轮换并获取新令牌")}
            </Button>
          ) : null}
        </div>
        {!canCopyToken && m.token ? (
          <p className="text-xs text-muted-foreground">{t("本机只保存令牌的哈希，重启或首次连接后就无法再取得明文。如果仍需把令牌粘贴到 Velk，请在上方轮换。")}</p>
        ) : null}
        {attempt && attempt.text === instructions ? (
          attempt.ok ? (
            <p className="text-xs text-muted-foreground">{t("已复制。可以把说明发送给 Velk 了。")}</p>
          ) : (
            <>
              <p className="text-xs text-[var(--status-error)]">{t("无法复制说明。请手动复制下面的文本。")}</p>
              <Textarea ref={manualBox} readOnly rows={3} aria-label={t("给 Velk 的连接说明")} value={attempt.text} onFocus={(e) => e.currentTarget.select()} />
            </>
          )
        ) : null}
        {tokenError && tokenError.fingerprint === m.fingerprint ? (
          <p className="text-xs text-[var(--status-error)]" role="alert">
            {tokenError.message ? diagnostic(tokenError.message) : t("无法复制令牌，请重试。")}
          </p>
        ) : null}
      </>
    );
    foot = m.tokenEntered ? (
      <Button onClick={() => choose(3)}>{t("查看测试步骤")}</Button>
    ) : (
      <Button disabled={busy || !m.fingerprint || !(m.endpointUsable || m.tokenEntered) || !handedOver} onClick={() => storeRecord(false)} data-testid="guide-token-entered">
        {t("已输入令牌，继续")}
      </Button>
    );
  } else {
    content = m.readConfirmed ? (
      <p>{t("已在 Velk 中完成首次测试。你可以随时在“连接”页为更多 Velk 创建独立的令牌和权限范围。")}</p>
    ) : (
      <>
        {deviceSaved ? <p>{t("在 Velk 中指定设备“{0}”。", deviceSaved)}</p> : null}
        <p>
          {m.test.prepare}{" "}
          {m.test.operation === "search"
            ? t("让 Velk 搜索这个文件名，并核对它返回的路径。")
            : m.test.operation === "read"
              ? t("让 Velk 读取这个文件，并核对它返回的内容。")
              : t("让 Velk 列出每种操作已授权的文件夹。")}
        </p>
        <details>
          <summary className="cursor-pointer text-xs">{t("测试遇到问题？")}</summary>
          <p className="text-xs text-muted-foreground">{t("如果 Velk 报告授权错误，请检查安全卡片中的令牌。如果仍在建立索引，请稍后用同一个文件名重试。")}</p>
          <div className="mt-1 flex flex-wrap gap-2">
            <Button size="xs" variant="outline" onClick={() => choose(2)}>
              {t("返回安全卡片说明")}
            </Button>
            <Button
              size="xs"
              variant="outline"
              onClick={() => {
                p.onNavigate("roots", m.test.alias ? setupRootTargetId(m.test.alias) : "setup-file-access");
                p.onCollapse();
              }}
            >
              {t("检查文件权限")}
            </Button>
          </div>
        </details>
      </>
    );
    foot = m.readConfirmed ? (
      <Button onClick={p.onDismiss}>{t("关闭引导")}</Button>
    ) : (
      <Button disabled={busy || !m.address} onClick={() => storeRecord(true)} data-testid="guide-confirm-test">
        {m.test.confirm}
      </Button>
    );
  }

  return (
    <div ref={frame} className="setup-guide-frame" hidden={p.suspended}>
      <section
        id="velk-setup-guide"
        aria-label={t("首次设置引导")}
        data-testid="setup-guide"
        className="flex max-h-[min(560px,calc(100vh-32px))] w-[min(400px,calc(100vw-32px))] flex-col gap-3 rounded-xl border border-border bg-popover p-4 text-sm text-popover-foreground shadow-xl"
      >
        <header className="flex items-center justify-between gap-2">
          <h2 ref={title} tabIndex={-1} className="font-semibold outline-none">
            {t("首次设置")}
          </h2>
          <span className="ml-auto text-xs text-muted-foreground" data-testid="guide-status">
            {status}
          </span>
          <Button
            size="icon-sm"
            variant="ghost"
            aria-label={t("收起设置引导")}
            onClick={() => {
              if (m.finished) p.onDismiss();
              else {
                p.onCollapse();
                setTimeout(() => document.getElementById("guide-expand")?.focus(), 0);
              }
            }}
          >
            {p.expanded ? <ChevronDown aria-hidden /> : <ChevronUp aria-hidden />}
          </Button>
        </header>
        <ol className="flex min-h-0 flex-col gap-2 overflow-y-auto">
          {([0, 1, 2, 3] as Step[]).map((i) => {
            const done = m.done(i);
            return (
              <li key={i} className="flex flex-col gap-2" data-step={i}>
                <button
                  type="button"
                  disabled={!m.enabled(i)}
                  aria-current={i === current ? "step" : undefined}
                  aria-label={done ? t("{0}，已完成", stepTitle(i)) : undefined}
                  onClick={() => choose(i)}
                  className={cn("flex items-center gap-2 text-left disabled:opacity-50", i === current && "font-medium")}
                >
                  <span className={cn("flex size-5 items-center justify-center rounded-full border text-xs", done ? "border-[var(--status-success)] text-[var(--status-success)]" : "border-border")}>
                    {done ? <Check className="size-3" aria-hidden /> : i + 1}
                  </span>
                  {stepTitle(i)}
                </button>
                {i === current ? (
                  <div className="flex flex-col gap-2 pl-7" data-testid={`guide-step-${i}`}>
                    {content}
                    {errorOfStep ? (
                      <p className="text-xs text-[var(--status-error)]" role="alert">
                        {diagnostic(errorOfStep)}
                      </p>
                    ) : null}
                  </div>
                ) : null}
              </li>
            );
          })}
        </ol>
        <div ref={footer} className="flex flex-wrap justify-end gap-2 border-t border-border pt-3">
          {foot}
        </div>
      </section>
    </div>
  );
}

export type { Verification };
