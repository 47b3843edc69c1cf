import { useEffect, useMemo, useRef, useState } from "react";
import { toast } from "sonner";
import { ChevronDown, ChevronRight, Eye, EyeOff, Info } from "lucide-react";
import { Badge } from "../components/ui/badge";
import { Button } from "../components/ui/button";
import { Card, CardDescription, CardHeader, CardTitle } from "../components/ui/card";
import { Checkbox } from "../components/ui/checkbox";
import { Switch } from "../components/ui/switch";
import { Tooltip } from "../components/ui/tooltip";
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "../components/ui/dialog";
import { Input, Label, Textarea } from "../components/ui/input";
import { NativeSelect } from "../components/ui/select";
import { useTexts, type Translate } from "../lib/i18n";
import { connectorInstructions, effectiveScopes, firstTestStep, publicBaseAddress, SECURITY_CARD_HELP, tokenDisplayLabel } from "../lib/instructions";
import { withoutFinalStop } from "../lib/format";
import { policyHasAccess } from "../lib/policy";
import { useCopied } from "../lib/use-copied";
import { writeClipboard } from "../lib/clipboard";
import type { DeviceNameState } from "../lib/device-name";
import type { AgentTokenView, Bridge, DesktopSnapshot, FolderNode, Scopes } from "../lib/use-bridge";
import type { Confirm } from "../shell/confirm";
import { useExecSwitch } from "./exec-switch";

export const MAX_TOKENS = 32;

// Checked when the scope or an ancestor is selected, indeterminate when a
// descendant is.
export function folderSelectionState(scope: string, selection: readonly string[]): boolean | "indeterminate" {
  if (selection.some((e) => e === scope || scope.startsWith(`${e}/`))) return true;
  return selection.some((e) => e.startsWith(`${scope}/`)) ? "indeterminate" : false;
}

export function minimizeFolderSelection(selection: readonly string[]): string[] {
  const kept: string[] = [];
  for (const e of [...new Set(selection)].sort()) if (!kept.some((k) => e === k || e.startsWith(`${k}/`))) kept.push(e);
  return kept;
}

// A click on a node: select it, deselect it, or deselect it out of a
// selected ancestor by selecting its loaded siblings on the way up.
export function toggleFolder(scope: string, selection: readonly string[], childrenOf: (scope: string) => string[] | undefined): string[] {
  const state = folderSelectionState(scope, selection);
  if (state !== true) return minimizeFolderSelection([...selection.filter((e) => !e.startsWith(`${scope}/`)), scope]);
  if (selection.includes(scope)) return selection.filter((e) => e !== scope);
  const ancestor = selection.find((e) => scope.startsWith(`${e}/`))!;
  const next = selection.filter((e) => e !== ancestor);
  let node = scope;
  while (node !== ancestor) {
    const parent = node.slice(0, node.lastIndexOf("/"));
    for (const child of childrenOf(parent) ?? []) if (child !== node) next.push(child);
    node = parent;
  }
  return minimizeFolderSelection(next);
}

function globalOps(s: DesktopSnapshot): Scopes {
  const p = s.file_access;
  return {
    search: Boolean(p && p.search !== "off"),
    read: Boolean(p && p.read !== "off"),
    write: Boolean(p && p.write !== "off"),
    exec: Boolean(s.exec_supported && s.exec_enabled),
  };
}

// Why a token's instructions cannot be copied yet, or undefined.
function instructionsBlocker(t: Translate, s: DesktopSnapshot, token: AgentTokenView, base: string | undefined, deviceName: DeviceNameState): string | undefined {
  if (!token.enabled) return t("这个令牌已停用。启用后才能复制设置说明。");
  if (!token.has_effective_grant) return t("这个令牌没有有效权限。请检查“文件权限”或编辑这个令牌。");
  if (!base && s.profile === "development") {
    // No tunnel runs in development, so there is no address for Velk to use.
    return t("开发模式只在这台电脑上提供服务（http://127.0.0.1:{0}），不会为 Velk 发布地址。要复制设置说明，请用 --profile production 启动。", String(s.status?.api_port ?? 18795));
  }
  if (!base) return t("请先从右上角启动连接。");
  if (!deviceName.canCopy) return deviceName.dirty ? t("请先保存或取消设备名称的修改。") : t("请先保存设备名称。");
  return undefined;
}

export function useTokenInstructions(bridge: Bridge, deviceName: DeviceNameState) {
  const { t, language } = useTexts();
  const s = bridge.snapshot!;
  const base = publicBaseAddress(s);
  return (token: AgentTokenView) => {
    const blocker = instructionsBlocker(t, s, token, base, deviceName);
    const text =
      blocker === undefined
        ? connectorInstructions({
            language,
            base: base!,
            test: firstTestStep(t, s.file_access, undefined, token).instruction,
            device: deviceName.saved,
            scopes: effectiveScopes(token),
            note: token.note,
            tailnetOnly: s.desktop?.provider?.kind === "tailscale_serve",
            platform: s.platform,
          })
        : undefined;
    return { blocker, text };
  };
}

export function AgentTokensCard({
  bridge,
  deviceName,
  confirm,
  onEditDeviceName,
}: {
  bridge: Bridge;
  deviceName: DeviceNameState;
  confirm: Confirm;
  onEditDeviceName: () => void;
}) {
  const { t, language } = useTexts();
  const s = bridge.snapshot!;
  const tokens = s.agent_tokens ?? [];
  const busy = Boolean(bridge.busy);
  const accessSaved = policyHasAccess(s.file_access) && !s.setup_error;
  const ready = accessSaved && Boolean(s.agent_ready);
  const base = ready ? publicBaseAddress(s) : undefined;
  const canCreate = accessSaved && tokens.length < MAX_TOKENS;
  const instructions = useTokenInstructions(bridge, deviceName);
  const [editor, setEditor] = useState<{ token?: AgentTokenView } | undefined>(undefined);
  const [secret, setSecret] = useState<{ mode: "created" | "rotated"; token: AgentTokenView; secret: string } | undefined>();
  const [copy, setCopy] = useState<{ id: string; text: string; ok: boolean } | undefined>();
  const [copiedInstr, markInstr] = useCopied();
  const [copiedToken, setCopiedToken] = useState<string | undefined>();
  useEffect(() => setCopy(undefined), [deviceName.saved, base]);

  const copyInstructions = async (token: AgentTokenView) => {
    const { text } = instructions(token);
    if (!text) return;
    const ok = await writeClipboard(text);
    setCopy({ id: token.id, text, ok });
    if (ok) {
      toast.success(t("说明已复制。可以发送给 Velk 了。"));
      markInstr();
    } else toast.error(t("复制失败，请手动选择复制。"));
  };

  const copyPending = async (token: AgentTokenView) => {
    try {
      await bridge.call("copy_pending_agent_token", { id: token.id });
      toast.success(t("令牌已安全复制。请粘贴到 Velk 安全卡片中。"));
      setCopiedToken(token.id);
      setTimeout(() => setCopiedToken(undefined), 2000);
    } catch (e) {
      toast.error(String(e));
    }
  };

  const description =
    tokens.length === 0
      ? !s.file_access
        ? t("先在“文件权限”中保存文件访问设置，才能为每个 Velk 创建独立的令牌。")
        : !accessSaved
          ? t("创建 Velk 令牌之前，请至少保存一项权限。")
          : t("为不同的 Velk 签发独立的令牌，各自拥有独立的操作和文件夹权限。")
      : ready
        ? t("为不同的 Velk 签发独立的令牌，各自拥有独立的操作和文件夹权限。")
        : t("请检查“文件权限”中的权限，或至少启用一个有效的令牌。");

  return (
    <Card id="velk-agent-connection" tabIndex={-1} className="outline-none" data-testid="tokens-card">
      <CardHeader>
        <div className="flex flex-col gap-1">
          <div className="flex items-center gap-2">
            <CardTitle>{t("Velk 访问与令牌")}</CardTitle>
            <Badge variant="outline">{tokens.length > 0 ? t("已创建 {0} 个", tokens.length) : t("还没有令牌")}</Badge>
          </div>
          <CardDescription>{description}</CardDescription>
        </div>
        {tokens.length > 0 ? (
          <Button size="sm" disabled={busy || !canCreate} onClick={() => setEditor({})} data-testid="new-token">
            {t("新建令牌")}
          </Button>
        ) : null}
      </CardHeader>
      {ready && base && !deviceName.canCopy ? (
        <Button size="sm" variant="outline" className="w-fit" onClick={onEditDeviceName}>
          {t("设置设备名称")}
        </Button>
      ) : null}
      {tokens.length === 0 ? (
        <Button className="w-fit" disabled={busy || !canCreate} onClick={() => setEditor({})} data-testid="new-token">
          {t("新建 Velk 令牌")}
        </Button>
      ) : (
        <ul className="flex flex-col gap-3" data-testid="token-list">
          {tokens.map((token) => {
            const { blocker, text } = instructions(token);
            const label = tokenDisplayLabel(token);
            const ops = [
              token.effective_search && t("搜索"),
              token.effective_read && t("读取"),
              token.effective_write && t("写入|scope"),
              token.effective_exec && t("执行"),
            ].filter(Boolean);
            const manual = copy && copy.id === token.id && !copy.ok && copy.text === text ? copy.text : undefined;
            return (
              <li key={token.id} className="flex flex-col gap-2 rounded-lg border border-border p-3" data-testid="token-row">
                <div className="flex flex-wrap items-center gap-2">
                  <span className="font-medium" data-testid="token-name">
                    {token.velk_name ||
                      token.note?.trim() ||
                      (token.last_used_at ? (
                        <span className="inline-flex items-center gap-1">
                          {t("已连接 · 名称未同步")}
                          <Tooltip content={t("这个令牌已连接并正常工作。Velk 同步名称后会自动更新，不影响正常使用。")}>
                            <Info className="size-3.5" aria-label={t("名称同步说明")} />
                          </Tooltip>
                        </span>
                      ) : (
                        t("未命名的 Velk")
                      ))}
                  </span>
                  {/* The user's note names the token until Velk reports its own name; then it stands beside it. */}
                  {token.velk_name && token.note ? <Badge variant="outline">{token.note}</Badge> : null}
                  <code className="text-xs text-muted-foreground">{token.token_hint}</code>
                  {!token.enabled ? (
                    <Badge variant="warning">{t("已停用")}</Badge>
                  ) : !token.has_effective_grant ? (
                    <Badge variant="warning">{t("没有有效权限")}</Badge>
                  ) : !token.last_used_at ? (
                    <Badge variant="status">{t("等待首次连接")}</Badge>
                  ) : null}
                  <span className="ml-auto">
                    <Switch
                      checked={Boolean(token.enabled)}
                      disabled={busy}
                      aria-label={t("启用或停用令牌 {0}", label)}
                      onCheckedChange={(on) =>
                        void bridge.run(
                          on ? "正在启用令牌" : "正在停用令牌",
                          "update_agent_token",
                          { id: token.id, update: { note: token.note ?? "", enabled: on, scopes: token.scopes, roots: token.roots ?? null } },
                          on ? t("Velk 令牌已启用") : t("Velk 令牌已停用"),
                        )
                      }
                    />
                  </span>
                </div>
                {token.previous_velk_name ? <p className="text-xs text-muted-foreground">{t("曾用名：{0}", token.previous_velk_name)}</p> : null}
                <p className="text-xs text-muted-foreground">
                  {ops.length > 0 ? ops.join(" · ") : t("没有可用的操作")} ·{" "}
                  {token.roots ? t("限定在 {0} 个文件夹", token.roots.length) : t("跟随全局范围")} ·{" "}
                  {token.last_used_at
                    ? t(
                        "最近活动：{0}",
                        new Intl.DateTimeFormat(language, { month: "2-digit", day: "2-digit", hour: "2-digit", minute: "2-digit", hourCycle: "h23" }).format(
                          new Date(token.last_used_at),
                        ),
                      )
                    : token.has_pending_secret
                      ? t("从未使用（首次连接或重启前仍可复制令牌）")
                      : t("从未使用")}
                </p>
                <div className="flex flex-wrap gap-2">
                  <Tooltip content={blocker ?? t("复制说明")}>
                    <span>
                      <Button size="xs" variant="outline" disabled={busy || !text} onClick={() => void copyInstructions(token)}>
                        {copiedInstr && copy?.id === token.id && copy.ok ? t("说明已复制") : t("复制说明")}
                      </Button>
                    </span>
                  </Tooltip>
                  {token.has_pending_secret ? (
                    <Button size="xs" variant="outline" disabled={busy} onClick={() => void copyPending(token)}>
                      {copiedToken === token.id ? t("令牌已复制") : t("复制令牌")}
                    </Button>
                  ) : null}
                  <Button size="xs" variant="ghost" disabled={busy} onClick={() => setEditor({ token })}>
                    {t("编辑")}
                  </Button>
                  <Button
                    size="xs"
                    variant="ghost"
                    disabled={busy}
                    onClick={() =>
                      confirm({
                        title: t("轮换“{0}”的令牌？", label),
                        description: t(
                          "旧令牌会立即失效，只会取消这个 Velk 的命令任务和会话，其他已连接的 Velk 不受影响。请在这个 Velk 的安全卡片中更新令牌。",
                        ),
                        action: t("轮换令牌"),
                        execute: async () => {
                          const r = await bridge.run("正在轮换令牌", "rotate_agent_token", { id: token.id }, t("令牌已轮换"));
                          if (r.ok) setSecret({ mode: "rotated", token: r.data.token, secret: r.data.secret });
                          return r.ok;
                        },
                      })
                    }
                  >
                    {t("轮换")}
                  </Button>
                  <Button
                    size="xs"
                    variant="ghost"
                    disabled={busy}
                    onClick={() =>
                      confirm({
                        title: t("撤销“{0}”的令牌？", label),
                        description: t("这个令牌会立即失效并从列表中移除。其他已连接的 Velk 不受影响。"),
                        action: t("撤销令牌"),
                        variant: "danger",
                        execute: async () => (await bridge.run("正在撤销令牌", "revoke_agent_token", { id: token.id }, t("Velk 令牌已撤销"))).ok,
                      })
                    }
                  >
                    {t("撤销")}
                  </Button>
                </div>
                {manual ? (
                  <div className="flex flex-col gap-1">
                    <Label>{t("请手动复制这些连接说明。")}</Label>
                    <Textarea readOnly rows={4} value={manual} onFocus={(e) => e.currentTarget.select()} />
                  </div>
                ) : null}
              </li>
            );
          })}
        </ul>
      )}
      {editor ? (
        <TokenEditorDialog
          bridge={bridge}
          confirm={confirm}
          token={editor.token}
          onClose={() => setEditor(undefined)}
          onCreated={(token, value) => setSecret({ mode: "created", token, secret: value })}
        />
      ) : null}
      {secret ? (
        <TokenSecretDialog
          bridge={bridge}
          state={secret}
          instructions={instructions}
          onCopyInstructions={copyInstructions}
          onClose={() => setSecret(undefined)}
        />
      ) : null}
    </Card>
  );
}

function TokenEditorDialog({
  bridge,
  confirm,
  token,
  onClose,
  onCreated,
}: {
  bridge: Bridge;
  confirm: Confirm;
  token: AgentTokenView | undefined;
  onClose: () => void;
  onCreated: (token: AgentTokenView, secret: string) => void;
}) {
  const { t, diagnostic } = useTexts();
  const s = bridge.snapshot!;
  const global = globalOps(s);
  const exec = useExecSwitch(bridge, confirm);
  const initialScopes = (): Scopes => {
    if (token?.scopes) return token.scopes;
    if (!global.search && !global.read && !global.write && !global.exec) return { search: true, read: true, write: false, exec: false };
    return { ...global };
  };
  const [note, setNote] = useState(token?.note ?? "");
  const [scopes, setScopes] = useState<Scopes>(initialScopes);
  const [rootMode, setRootMode] = useState<"global" | "selected">(token?.roots ? "selected" : "global");
  const [selection, setSelection] = useState<string[]>(token?.roots ?? []);
  const [top, setTop] = useState<FolderNode[]>([]);
  const [children, setChildren] = useState<Record<string, FolderNode[] | "loading">>({});
  const [expanded, setExpanded] = useState<Record<string, boolean>>({});
  const [treeError, setTreeError] = useState<string | undefined>();
  const [formError, setFormError] = useState<string | undefined>();
  // Command execution as this dialog left it: switched on here, it is
  // switched off again when the dialog is cancelled.
  const switchedOnHere = useRef(false);
  const busy = Boolean(bridge.busy);
  const isMac = typeof navigator !== "undefined" && /Mac/.test(navigator.platform);

  useEffect(() => {
    const fallback = (): FolderNode[] => {
      const p = s.file_access;
      if (!p) return [];
      if (p.mode === "full")
        return (p.disks ?? []).map((d) => ({ name: d, alias: d, relative: "", scope: d, path: `${d}\\`, has_children: false }));
      return Object.entries(p.roots).map(([alias, path]) => ({ name: alias, alias, relative: "", scope: alias, path, has_children: false }));
    };
    setChildren({});
    setExpanded({});
    bridge
      .call("list_authorized_roots", {})
      .then((list) => setTop(Array.isArray(list) ? list : fallback()))
      .catch(() => setTop(fallback()));
  }, [token?.id]);

  const childrenOf = (scope: string) => {
    const c = children[scope];
    return Array.isArray(c) ? c.map((n) => n.scope) : undefined;
  };

  const expand = async (node: FolderNode) => {
    const open = !expanded[node.scope];
    setExpanded({ ...expanded, [node.scope]: open });
    if (!open || children[node.scope]) return;
    setChildren((c) => ({ ...c, [node.scope]: "loading" }));
    try {
      const list = await bridge.call("list_authorized_subfolders", { alias: node.alias, relative: node.relative || null });
      setChildren((c) => ({ ...c, [node.scope]: list }));
    } catch (e) {
      setChildren((c) => ({ ...c, [node.scope]: [] }));
      setTreeError(String(e));
    }
  };

  const save = async () => {
    setFormError(undefined);
    const sent: Scopes = {
      search: global.search && scopes.search,
      read: global.read && scopes.read,
      write: global.write && scopes.write,
      exec: global.exec ? scopes.exec : s.sandbox_backend === "unsupported" && Boolean(token?.scopes?.exec),
    };
    if (!sent.search && !sent.read && !sent.write && !sent.exec) return setFormError(t("请为这个令牌至少选择一项权限。"));
    if (rootMode === "selected" && selection.length === 0) return setFormError(t("请至少选择一个授权文件夹，或跟随全局范围。"));
    const roots = rootMode === "selected" ? minimizeFolderSelection(selection) : null;
    if (!token) {
      const r = await bridge.run("正在创建 Velk 令牌", "create_agent_token", { draft: { note: note.trim(), scopes: sent, roots } }, t("Velk 令牌已创建"), false);
      if (!r.ok) return setFormError(r.error);
      switchedOnHere.current = false;
      onClose();
      onCreated(r.data.token, r.data.secret);
      return;
    }
    const r = await bridge.run(
      "正在保存令牌设置",
      "update_agent_token",
      { id: token.id, update: { note: note.trim(), enabled: Boolean(token.enabled), scopes: sent, roots } },
      t("令牌设置已保存"),
      false,
    );
    if (!r.ok) return setFormError(r.error);
    switchedOnHere.current = false;
    onClose();
  };

  // Cancel (the button, Escape, the close button) leaves nothing of the
  // dialog behind: command execution it switched on goes off again.
  const cancel = () => {
    if (switchedOnHere.current) {
      switchedOnHere.current = false;
      void bridge.run("正在停用命令执行", "set_exec_enabled", { enabled: false }, t("已取消：命令执行已恢复为关闭"));
    }
    onClose();
  };

  const scopeSwitch = (key: keyof Scopes, label: string) => {
    const on = global[key];
    const control = (
      <label className="flex items-center gap-2 text-sm">
        <Switch checked={on && scopes[key]} disabled={!on} onCheckedChange={(v) => setScopes({ ...scopes, [key]: v })} aria-label={label} />
        {label}
      </label>
    );
    return on ? control : <Tooltip content={t("请先在“文件权限”中打开总开关")}>{<span>{control}</span>}</Tooltip>;
  };

  // The right to run commands with the switch it needs beside it, so that
  // one trip makes a token that can run commands; turning execution on
  // here also gives this token the right.
  const execRight = () => {
    const label = t("运行本机命令");
    const reason = exec.paused
      ? t("系统沙盒不可用——命令执行已暂停")
      : exec.unsupported
        ? t("系统写入受限沙盒目前无法启动，因此无法启用命令执行。")
        : !exec.on
          ? t("命令执行已关闭。在这里打开后，这个令牌即可运行命令。")
          : undefined;
    return (
      <div className="col-span-2 flex flex-col gap-1" data-testid="token-exec-right">
        <div className="flex flex-wrap items-center gap-x-6 gap-y-2">
          <label className="flex items-center gap-2 text-sm">
            <Switch
              checked={global.exec && scopes.exec}
              disabled={!global.exec}
              onCheckedChange={(v) => setScopes({ ...scopes, exec: v })}
              aria-label={label}
            />
            {label}
          </label>
          <label className="flex items-center gap-2 text-sm">
            <Switch
              checked={exec.on}
              disabled={busy || (!exec.on && exec.unsupported)}
              onCheckedChange={(v) => {
                if (!v) switchedOnHere.current = false;
                exec.toggle(v, () => {
                  switchedOnHere.current = true;
                  setScopes((now) => ({ ...now, exec: true }));
                });
              }}
              aria-label={t("命令执行（所有令牌）")}
            />
            {t("命令执行（所有令牌）")}
          </label>
        </div>
        {reason ? (
          <p className="text-xs text-muted-foreground" data-testid="token-exec-reason">
            {reason}
          </p>
        ) : null}
      </div>
    );
  };

  const renderNode = (node: FolderNode, depth: number, topLevel: boolean) => {
    const state = folderSelectionState(node.scope, selection);
    const kids = children[node.scope];
    return (
      <li key={node.scope} className="flex flex-col gap-1">
        <div className="flex items-center gap-2 text-sm" style={{ paddingLeft: depth * 22 }}>
          {node.has_children ? (
            <Button
              size="icon-xs"
              variant="ghost"
              aria-label={expanded[node.scope] ? t("收起子文件夹") : t("展开子文件夹")}
              onClick={() => void expand(node)}
            >
              {expanded[node.scope] ? <ChevronDown aria-hidden /> : <ChevronRight aria-hidden />}
            </Button>
          ) : (
            <span className="w-6" />
          )}
          <Checkbox checked={state} onCheckedChange={() => setSelection(toggleFolder(node.scope, selection, childrenOf))} aria-label={node.name} />
          <button type="button" className="text-left" onClick={() => setSelection(toggleFolder(node.scope, selection, childrenOf))}>
            {node.name}
          </button>
          {topLevel ? (
            <Tooltip content={isMac ? t("点击在 Finder 中显示") : t("点击在文件管理器中打开")}>
              <Button
                size="xs"
                variant="link"
                className="min-w-0 truncate font-mono"
                onClick={() => void bridge.run("正在打开文件夹", "open_authorized_folder", { path: node.path }, undefined, false)}
              >
                {node.path}
              </Button>
            </Tooltip>
          ) : null}
        </div>
        {expanded[node.scope] ? (
          kids === "loading" ? (
            <p className="text-xs text-muted-foreground" style={{ paddingLeft: (depth + 1) * 22 }}>
              {t("正在读取子文件夹…")}
            </p>
          ) : kids && kids.length === 0 ? (
            <p className="text-xs text-muted-foreground" style={{ paddingLeft: (depth + 1) * 22 }}>
              {t("没有可用的子文件夹")}
            </p>
          ) : (
            <ul>{(kids ?? []).map((k) => renderNode(k, depth + 1, false))}</ul>
          )
        ) : null}
      </li>
    );
  };

  return (
    <Dialog open onOpenChange={(o) => !o && !busy && cancel()}>
      <DialogContent data-testid="token-editor" closeLabel={t("关闭|action")}>
        <DialogHeader>
          <DialogTitle>{token ? t("编辑 Velk 令牌") : t("新建 Velk 令牌")}</DialogTitle>
          <DialogDescription>
            {token
              ? t("调整 Velk 备注、允许的操作和文件夹子集。有效权限永远不会超过全局“文件权限”设置。")
              : t("明文令牌只在创建时显示一次。本地只保存它的 SHA-256 哈希。")}
          </DialogDescription>
        </DialogHeader>
        {token ? (
          <p className="text-sm">
            {t("Velk 名称")}：{token.velk_name || (token.last_used_at ? t("未同步（已连接）") : t("等待 Velk 首次连接并同步名称"))}{" "}
            <Tooltip content={t("Velk 连接时或你在 Velk 中批准重命名后自动同步，不能在本机编辑。")}>
              <Badge variant="status">{t("从 Velk 同步")}</Badge>
            </Tooltip>
          </p>
        ) : null}
        <Label htmlFor="token-note">{t("Velk 备注（可选）")}</Label>
        <Input id="token-note" maxLength={48} placeholder={t("例如：后端开发、只读审阅")} value={note} onChange={(e) => setNote(e.target.value)} />
        <p className="text-xs text-muted-foreground">{t("保存在本机，AI 无法修改。帮助你在列表、日志和审批提示中核实身份。")}</p>
        <p className="text-sm font-medium">{t("允许的操作（不超过全局权限）")}</p>
        <div className="grid grid-cols-2 gap-2">
          {scopeSwitch("search", t("搜索文件"))}
          {scopeSwitch("read", t("读取和列出"))}
          {scopeSwitch("write", t("写入和新建文件夹"))}
          {s.exec_supported ? execRight() : null}
        </div>
        <Label htmlFor="token-root-mode">{t("文件夹范围")}</Label>
        <NativeSelect
          id="token-root-mode"
          value={rootMode}
          onChange={(e) => {
            const v = e.target.value as "global" | "selected";
            setRootMode(v);
            if (v === "selected" && selection.length === 0 && top[0]) setSelection([top[0].scope]);
          }}
        >
          <option value="global">{t("跟随全局授权文件夹")}</option>
          <option value="selected" disabled={top.length === 0}>
            {t("仅限所选授权文件夹")}
          </option>
        </NativeSelect>
        {rootMode === "selected" ? (
          <div className="flex max-h-64 flex-col gap-1 overflow-y-auto rounded-md border border-border p-2">
            {top.length === 0 ? <p className="text-sm text-muted-foreground">{t("还没有授权文件夹")}</p> : <ul>{top.map((n) => renderNode(n, 0, true))}</ul>}
            {treeError ? <p className="text-xs text-[var(--status-error)]">{diagnostic(treeError)}</p> : null}
            <p className="text-xs text-muted-foreground">{t("只能选择已在“文件权限”中授权的文件夹及其子文件夹。")}</p>
          </div>
        ) : null}
        {formError ? (
          <p className="text-sm text-[var(--status-error)]" role="alert">
            {diagnostic(formError)}
          </p>
        ) : null}
        <DialogFooter>
          <Button variant="outline" disabled={busy} onClick={cancel} data-testid="token-cancel">
            {t("取消")}
          </Button>
          <Button disabled={busy} onClick={() => void save()} data-testid="token-save">
            {token ? t("保存更改") : t("生成令牌")}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

function TokenSecretDialog({
  bridge,
  state,
  instructions,
  onCopyInstructions,
  onClose,
}: {
  bridge: Bridge;
  state: { mode: "created" | "rotated"; token: AgentTokenView; secret: string };
  instructions: ReturnType<typeof useTokenInstructions>;
  onCopyInstructions: (token: AgentTokenView) => Promise<void>;
  onClose: () => void;
}) {
  const { t, diagnostic } = useTexts();
  const [visible, setVisible] = useState(false);
  const [error, setError] = useState<string | undefined>();
  const [copied, mark] = useCopied();
  const token = useMemo(
    () => bridge.snapshot?.agent_tokens?.find((x) => x.id === state.token.id) ?? state.token,
    [bridge.snapshot?.agent_tokens, state.token],
  );
  const { blocker, text } = instructions(token);
  const copySecret = async () => {
    setError(undefined);
    try {
      await bridge.call("copy_secret_text", { secret: state.secret });
      toast.success(t("令牌已安全复制。请粘贴到 Velk 安全卡片中。"));
      mark();
    } catch (e) {
      setError(String(e));
    }
  };
  return (
    <Dialog open onOpenChange={(o) => !o && onClose()}>
      <DialogContent
        data-testid="token-secret-dialog"
        onPointerDownOutside={(e) => e.preventDefault()}
        onInteractOutside={(e) => e.preventDefault()}
      >
        <DialogHeader>
          <DialogTitle>{state.mode === "rotated" ? t("立即保存你的新 Velk 令牌") : t("立即保存你的 Velk 令牌")}</DialogTitle>
          <DialogDescription>
            {t("磁盘上只保存 SHA-256 哈希。关闭这个对话框后，在 Velk 首次连接或应用重启之前，仍可以在列表中点击“复制令牌”。")}
          </DialogDescription>
        </DialogHeader>
        <div className="flex items-center gap-2">
          <code className="min-w-0 flex-1 break-all rounded-md border border-border bg-muted px-3 py-2 text-xs" data-testid="token-secret">
            {visible ? state.secret : `${state.token.token_hint ?? ""}  (${"•".repeat(20)})`}
          </code>
          <Button size="icon-sm" variant="ghost" aria-label={visible ? t("隐藏密钥") : t("显示密钥")} onClick={() => setVisible(!visible)}>
            {visible ? <EyeOff aria-hidden /> : <Eye aria-hidden />}
          </Button>
        </div>
        <p className="text-xs text-muted-foreground" data-testid="security-card-help">{t(SECURITY_CARD_HELP)}</p>
        {blocker ? <p className="text-xs text-muted-foreground">{t("设置说明暂不可用：{0}。准备好后，可以随时在下方的令牌列表中复制。", withoutFinalStop(blocker))}</p> : null}
        {error ? <p className="text-sm text-[var(--status-error)]">{diagnostic(error)}</p> : null}
        <DialogFooter>
          <Tooltip content={blocker ?? t("复制说明")}>
            <span>
              <Button variant={text ? "default" : "outline"} disabled={!text} onClick={() => void onCopyInstructions(token)}>
                {t("复制说明")}
              </Button>
            </span>
          </Tooltip>
          <Button variant="outline" onClick={() => void copySecret()} data-testid="copy-secret">
            {copied ? t("令牌已复制") : t("安全复制令牌")}
          </Button>
          <Button variant="secondary" onClick={onClose}>
            {t("我已保存")}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
