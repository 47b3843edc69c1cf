import { useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { toast } from "sonner";
import { useTexts } from "../../lib/i18n";
import {
  connectorInstructions,
  effectiveScopes,
  generateTokenTexts,
  needsFunnelAccessControls,
  tailscaleLoginUrl,
} from "../../lib/instructions";
import { useCopied } from "../../lib/use-copied";
import { writeClipboard } from "../../lib/clipboard";
import { providerToolInstalled, type DesktopSnapshot } from "../../lib/use-bridge";
import {
  firstTokenScopes,
  guideModel,
  readVerification,
  verificationKey,
  type Step,
  type Verification,
} from "../../lib/setup-guide-model";
import { START_CONNECTION } from "../../shell/status";
import type { Bridge } from "../../lib/use-bridge";
import type { DeviceNameState } from "../../lib/device-name";
import type { KeyValueStore } from "../../lib/setup-guide-model";
import type { Confirm, Navigate, PageKey } from "../../shell/confirm";

const STEP_TITLES = ["选择文件权限", "设置公网访问", "连接 Velk", "确认首次测试"];

// What the shell gives the guide.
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
  // Whether the open guide shows its own "Close guide" (its last steps do).
  onOwnCloseChange: (shown: boolean) => void;
  onTestPublicConnection: () => void;
}

export interface StepView {
  content: ReactNode;
  foot: ReactNode;
}

// The guide's state, what follows from it and its actions, shared by the
// frame and the step views.
export function useGuide(p: SetupGuideProps) {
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
  // The footer's own "Close guide": after the simulation and after the confirmed test.
  const ownClose = p.expanded && ((current === 1 && m.agentReady && dev && m.simulationDone) || (current === 3 && m.readConfirmed));
  useEffect(() => p.onOwnCloseChange(ownClose), [ownClose]); // eslint-disable-line
  useEffect(() => () => p.onOwnCloseChange(false), []); // eslint-disable-line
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

  return {
    p,
    t,
    diagnostic,
    s,
    busy,
    setAlias,
    attempt,
    instrCopied,
    tokenCopied,
    tokenError,
    rechecking,
    setRechecking,
    helpOpen,
    setHelpOpen,
    firstNote,
    setFirstNote,
    frame,
    title,
    footer,
    manualBox,
    m,
    current,
    choose,
    kind,
    tailnet,
    dev,
    freshSecret,
    deviceSaved,
    instructions,
    handedOver,
    tailscale,
    tool,
    stepRun,
    storeRecord,
    copyInstructions,
    copyToken,
    generateFirstToken,
    rotate,
    st,
    preflight,
    errorOfStep,
    httpsMissing,
    login,
    acls,
    switching,
    showSettings,
    stepTitle,
    status,
  };
}

export type Guide = ReturnType<typeof useGuide>;
