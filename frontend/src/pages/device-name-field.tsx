import { toast } from "sonner";
import { useCopied } from "../lib/use-copied";
import { Button } from "../components/ui/button";
import { Input, Label, Textarea } from "../components/ui/input";
import { cn } from "../lib/utils";
import { useTexts } from "../lib/i18n";
import type { DeviceNameState } from "../lib/device-name";

export function DeviceNameField({ id, state, layout = "stacked" }: { id: string; state: DeviceNameState; layout?: "stacked" | "inline" }) {
  const { t } = useTexts();
  const described = state.invalid ? `${id}-help ${id}-error` : `${id}-help`;
  const buttons = (
    <>
      <Button type="submit" size="sm" disabled={!state.canSave} data-testid="device-name-save">
        {t("保存名称")}
      </Button>
      {state.dirty ? (
        <Button type="button" size="sm" variant="ghost" disabled={state.disabled} onClick={() => state.update(undefined)}>
          {t("取消")}
        </Button>
      ) : null}
    </>
  );
  return (
    <form
      className="flex flex-col gap-2"
      onSubmit={(e) => {
        e.preventDefault();
        void state.save();
      }}
    >
      <Label htmlFor={id}>{t("设备名称")}</Label>
      <p id={`${id}-help`} className="text-caption text-muted-foreground">
        {t("用于区分不同的电脑。更新后请重新把说明发给 Velk。")}
      </p>
      <div className={cn("flex gap-2", layout === "inline" && "flex-col")}>
        <Input
          id={id}
          name="device_name"
          required
          disabled={state.disabled}
          value={state.value}
          placeholder={t("例如：笔记本、台式机、客厅电脑")}
          autoComplete="off"
          spellCheck={false}
          aria-invalid={state.invalid || undefined}
          aria-describedby={described}
          onChange={(e) => state.update(e.target.value)}
        />
        {layout === "stacked" ? <div className="flex gap-2">{buttons}</div> : null}
      </div>
      {state.invalid ? (
        <p id={`${id}-error`} className="text-xs text-[var(--status-error)]">
          {t("请使用 1–32 个字符：字母、0–9、空格、连字符或下划线，开头和结尾不能是空格。")}
        </p>
      ) : null}
      {state.error ? <p className="text-xs text-[var(--status-error)]">{state.error}</p> : null}
      {layout === "inline" && state.dirty ? <div className="flex gap-2">{buttons}</div> : null}
    </form>
  );
}

// The Device card's block while the assistant has not confirmed a rename.
export function PendingRename({ state, busy }: { state: DeviceNameState; busy: boolean }) {
  const { t } = useTexts();
  if (!state.pending) return null;
  return <PendingRenameBody state={state} busy={busy} t={t} />;
}

function PendingRenameBody({ state, busy, t }: { state: DeviceNameState; busy: boolean; t: ReturnType<typeof useTexts>["t"] }) {
  const [copied, mark] = useCopied();
  return (
    <div className="flex flex-col gap-2 rounded-md border border-border p-3" data-testid="pending-rename">
      <p className="text-sm font-medium">{t("等待在 Velk 中更新")}</p>
      <p className="text-sm text-muted-foreground">
        {state.copyRename
          ? t("复制说明并粘贴到 Velk。Velk 确认重命名后，这个状态会消失。")
          : t("恢复公网连接后才能复制重命名说明。")}
      </p>
      {state.manualCopy ? (
        <Textarea readOnly rows={4} aria-label={t("重命名说明")} value={state.manualCopy} onFocus={(e) => e.currentTarget.select()} />
      ) : null}
      <div className="flex flex-wrap gap-2">
        <Button
          size="sm"
          variant="outline"
          disabled={!state.copyRename}
          onClick={async () => {
            if (state.copyRename && (await state.copyRename())) {
              mark();
              toast.success(t("重命名说明已复制。请粘贴到 Velk。"));
            }
          }}
        >
          {copied ? t("说明已复制") : t("复制重命名说明")}
        </Button>
        <Button size="sm" variant="secondary" disabled={busy} onClick={() => void state.confirmUpdate()} data-testid="confirm-rename">
          {t("我已在 Velk 中更新")}
        </Button>
      </div>
    </div>
  );
}
