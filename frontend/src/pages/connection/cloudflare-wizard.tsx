import { useState } from "react";
import { Button } from "../../components/ui/button";
import { Card, CardDescription, CardHeader, CardTitle } from "../../components/ui/card";
import { Input } from "../../components/ui/input";
import { NativeSelect } from "../../components/ui/select";
import { useTexts } from "../../lib/i18n";
import { isValidTunnelName, validateProviderForm } from "../../lib/provider-form";
import type { Bridge } from "../../lib/use-bridge";
import type { Confirm } from "../../shell/confirm";
import type { ProviderDraft } from "./draft";
import { openTool } from "./open-tool";

// The Cloudflare account's state in this page session: kept by the page so
// that it survives a switch to another provider and back.
export function useCloudflareSession() {
  const [tunnels, setTunnels] = useState<Array<{ id: string; name: string }>>([]);
  const [newTunnel, setNewTunnel] = useState("");
  const [authorized, setAuthorized] = useState(false);
  return { tunnels, setTunnels, newTunnel, setNewTunnel, authorized, setAuthorized };
}

export type CloudflareSession = ReturnType<typeof useCloudflareSession>;

export function CloudflareWizard({
  bridge,
  confirm,
  draft,
  session,
}: {
  bridge: Bridge;
  confirm: Confirm;
  draft: ProviderDraft;
  session: CloudflareSession;
}) {
  const { t } = useTexts();
  const s = bridge.snapshot;
  const { form, setForm, bound, setBound } = draft;
  const { tunnels, setTunnels, newTunnel, setNewTunnel, authorized, setAuthorized } = session;
  const busy = Boolean(bridge.busy);
  const dev = s?.profile === "development";
  const valid = Object.keys(validateProviderForm(form)).length === 0;
  const cfDisabled = busy || dev || !s?.dependencies?.cloudflared;
  const cf = async (action: "login" | "list" | "create" | "route", extra: { name?: string; hostname?: string } = {}) =>
    bridge.run("正在执行 Cloudflare 操作", "cloudflare_action", { action, name: extra.name ?? null, hostname: extra.hostname ?? null });
  const listTunnels = async () => {
    const r = await cf("list");
    if (r.ok) {
      setTunnels(r.data.tunnels ?? []);
      setAuthorized(true);
    }
  };

  return (
    <Card data-testid="cloudflare-wizard">
      <CardHeader>
        <div className="flex flex-col gap-1">
          <CardTitle>{t("命名隧道设置")}</CardTitle>
          <CardDescription>{t("授权账户、选择隧道并绑定主机名。如果没有域名，可以继续使用 Tailscale。")}</CardDescription>
        </div>
      </CardHeader>
      <div
        role="progressbar"
        aria-label={t("域名设置进度")}
        aria-valuenow={Math.round(((Number(authorized) + Number(form.tunnel_id.trim() !== "") + Number(bound)) / 3) * 100)}
        className="h-1.5 w-full overflow-hidden rounded-full bg-muted"
      >
        <div
          className="h-full bg-[var(--link-accent)]"
          style={{ width: `${((Number(authorized) + Number(form.tunnel_id.trim() !== "") + Number(bound)) / 3) * 100}%` }}
        />
      </div>
      <section className="flex flex-col gap-2">
        <p className="text-sm font-medium">{t("账户授权")}</p>
        <p className="text-xs text-muted-foreground">{t("选择一个可用的域名并在浏览器中授权。凭据保存在本机。")}</p>
        <div className="flex flex-wrap gap-2">
          <Button
            size="sm"
            variant="outline"
            disabled={cfDisabled}
            onClick={async () => {
              if ((await cf("login")).ok) {
                setAuthorized(true);
                await listTunnels();
              }
            }}
          >
            {t("在浏览器中授权")}
          </Button>
          <Button size="sm" variant="ghost" disabled={busy || dev} onClick={() => openTool(bridge, "domains", "正在打开域名控制台")}>
            {t("查看账户域名")}
          </Button>
        </div>
      </section>
      <section className="flex flex-col gap-2">
        <p className="text-sm font-medium">{t("已有隧道")}</p>
        <div className="flex flex-wrap gap-2">
          <NativeSelect
            className="max-w-sm"
            disabled={cfDisabled}
            value={tunnels.some((x) => x.id === form.tunnel_id) ? form.tunnel_id : ""}
            onChange={(e) => {
              setForm({ ...form, tunnel_id: e.target.value });
              setBound(false);
            }}
          >
            <option value="">{t("授权后刷新列表")}</option>
            {tunnels.map((x) => (
              <option key={x.id} value={x.id}>
                {x.name} · {x.id.slice(0, 8)}
              </option>
            ))}
          </NativeSelect>
          <Button size="sm" variant="outline" disabled={cfDisabled} onClick={() => void listTunnels()}>
            {t("刷新隧道")}
          </Button>
        </div>
      </section>
      <section className="flex flex-col gap-2">
        <p className="text-sm font-medium">{t("新建隧道")}</p>
        <div className="flex flex-wrap gap-2">
          <Input className="max-w-sm" placeholder={t("例如 velk-files")} value={newTunnel} onChange={(e) => setNewTunnel(e.target.value)} />
          <Button
            size="sm"
            variant="outline"
            disabled={cfDisabled || !isValidTunnelName(newTunnel)}
            onClick={() =>
              confirm({
                title: t("创建 Cloudflare 隧道？"),
                description: t("将在已授权的账户中创建 {0}，不会覆盖已有隧道。", newTunnel.trim()),
                action: t("创建隧道"),
                execute: async () => {
                  const r = await cf("create", { name: newTunnel.trim() });
                  if (r.ok) await listTunnels();
                  return r.ok;
                },
              })
            }
          >
            {t("确认创建隧道")}
          </Button>
        </div>
      </section>
      <section className="flex flex-col gap-2">
        <p className="text-sm font-medium">{t("绑定主机名")}</p>
        <p className="text-xs text-muted-foreground">{t("把上面的主机名绑定到所选隧道。已有冲突记录时会报错。")}</p>
        <Button
          size="sm"
          variant="outline"
          className="w-fit"
          disabled={cfDisabled || !valid}
          onClick={() =>
            confirm({
              title: t("绑定这个主机名？"),
              description: t("Cloudflare 会把 {0} 绑定到隧道 {1}。成功后请应用连接更改。", form.hostname.trim(), form.tunnel_id.trim()),
              action: t("确认绑定"),
              execute: async () => {
                const r = await cf("route", { name: form.tunnel_id.trim(), hostname: form.hostname.trim() });
                if (r.ok) setBound(true);
                return r.ok;
              },
            })
          }
        >
          {bound ? t("主机名已绑定") : t("确认绑定主机名")}
        </Button>
      </section>
    </Card>
  );
}
