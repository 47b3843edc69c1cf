import { Button } from "../../components/ui/button";
import { Input, Label } from "../../components/ui/input";
import { setupRootTargetId } from "../../lib/instructions";
import { START_CONNECTION } from "../../shell/status";
import type { Guide, StepView } from "./use-guide";
import { connectStep } from "./connect-step";
import { handOverStep } from "./hand-over-step";

// What the current step shows and the button that takes it on.
export function stepView(g: Guide): StepView {
  const { current, m, dev } = g;
  if (current === 0) return accessStep(g);
  if (current === 1 && !m.agentReady) return firstTokenStep(g);
  if (current === 1 && dev) return simulationStep(g);
  if (current === 1 && m.address) return addressStep(g);
  if (current === 1) return connectStep(g);
  if (current === 2) return handOverStep(g);
  return testStep(g);
}

function accessStep(g: Guide): StepView {
  const { t, m, choose, tailnet, p } = g;
  const content = <p>{t("选择文件夹或磁盘。Velk 可以在你保存的范围内搜索、读取和写入。")}</p>;
  const foot = m.accessDone ? (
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
  return { content, foot };
}

function firstTokenStep(g: Guide): StepView {
  const { t, busy, firstNote, setFirstNote, generateFirstToken } = g;
  const content = (
    <>
      <p>{t("文件权限已保存。为你的第一个 Velk 生成专用令牌以准备连接；之后可以在“连接”页添加更多独立的令牌。")}</p>
      <Label htmlFor="setup-first-token-note">{t("Velk 备注（可选）")}</Label>
      <Input id="setup-first-token-note" maxLength={48} autoComplete="off" placeholder={t("例如：主助手")} value={firstNote} onChange={(e) => setFirstNote(e.target.value)} />
    </>
  );
  const foot = (
    <Button disabled={busy} onClick={generateFirstToken} data-testid="guide-generate-token">
      {t("生成 Velk 令牌")}
    </Button>
  );
  return { content, foot };
}

function simulationStep(g: Guide): StepView {
  const { t, busy, m, stepRun, switching, p } = g;
  const content = <p>{m.simulationDone ? t("模拟连接正在运行，本地设置已完成。请在正式版中验证公网访问并测试 Velk。") : t("这个配置运行本地模拟。公网验证在正式版中进行。")}</p>;
  const foot = m.simulationDone ? (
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
  return { content, foot };
}

function addressStep(g: Guide): StepView {
  const { t, busy, m, choose, tailnet, st, p } = g;
  const content = (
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
  const foot = (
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
  return { content, foot };
}

function testStep(g: Guide): StepView {
  const { t, busy, m, choose, deviceSaved, storeRecord, p } = g;
  const content = m.readConfirmed ? (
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
  const foot = m.readConfirmed ? (
    <Button onClick={p.onDismiss}>{t("关闭引导")}</Button>
  ) : (
    <Button disabled={busy || !m.address} onClick={() => storeRecord(true)} data-testid="guide-confirm-test">
      {m.test.confirm}
    </Button>
  );
  return { content, foot };
}
