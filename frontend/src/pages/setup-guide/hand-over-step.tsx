import { Button } from "../../components/ui/button";
import { Label, Textarea } from "../../components/ui/input";
import { NativeSelect } from "../../components/ui/select";
import { DeviceNameField } from "../device-name-field";
import { SECURITY_CARD_HELP } from "../../lib/instructions";
import type { Guide, StepView } from "./use-guide";

export function handOverStep(g: Guide): StepView {
  const { t, diagnostic, busy, setAlias, attempt, instrCopied, tokenCopied, tokenError, manualBox, m, choose, freshSecret, instructions, handedOver, storeRecord, copyInstructions, copyToken, rotate, p } = g;
  const canCopyToken = Boolean(freshSecret) || Boolean(m.token?.has_pending_secret);
  const content = (
    <>
      <DeviceNameField id="setup-device-name" state={p.deviceName} layout="inline" />
      <p>{t("把说明发送给 Velk。打开 Velk 返回的安全卡片，然后复制并粘贴令牌。Velk 首次连接时会把名称同步到“连接”页。")}</p>
      <p className="text-xs text-muted-foreground" data-testid="security-card-help">{t(SECURITY_CARD_HELP)}</p>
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
  const foot = m.tokenEntered ? (
    <Button onClick={() => choose(3)}>{t("查看测试步骤")}</Button>
  ) : (
    <Button disabled={busy || !m.fingerprint || !(m.endpointUsable || m.tokenEntered) || !handedOver} onClick={() => storeRecord(false)} data-testid="guide-token-entered">
      {t("已输入令牌，继续")}
    </Button>
  );
  return { content, foot };
}
