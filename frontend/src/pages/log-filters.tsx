import type { ComponentProps } from "react";
import { NativeSelect } from "../components/ui/select";
import { useTexts } from "../lib/i18n";
import type { LogResult, LogScope, LogWindow, TokenOption } from "../lib/log-model";

export const SCOPES: ReadonlyArray<[LogScope, string]> = [
  ["all", "所有类型"],
  ["files", "文件操作"],
  ["exec", "命令执行"],
  ["approvals", "审批"],
  ["audit", "访问日志"],
  ["runtime", "运行日志"],
];

export const WINDOWS: ReadonlyArray<[LogWindow, string]> = [
  ["all", "全部时间"],
  [5, "最近 5 分钟"],
  [15, "最近 15 分钟"],
  [60, "最近 1 小时"],
  [360, "最近 6 小时"],
  ["today", "今天"],
  [1440, "最近 24 小时"],
  [10080, "最近 7 天"],
];

export const RESULTS: ReadonlyArray<[LogResult, string]> = [
  ["all", "所有结果"],
  ["errors", "错误和警告"],
  ["success", "成功的记录"],
];

// A select over one of the tables above, its labels in the page's
// language; the choice comes back as the table's own value.
export function FilterSelect<V extends string | number>({
  table,
  value,
  onChange,
  ...props
}: { table: ReadonlyArray<[V, string]>; value: V; onChange: (v: V) => void } & Omit<ComponentProps<"select">, "value" | "onChange">) {
  const { t } = useTexts();
  const chosen = (text: string) => table.find(([v]) => String(v) === text)?.[0];
  return (
    <NativeSelect
      value={String(value)}
      onChange={(e) => {
        const v = chosen(e.target.value);
        if (v !== undefined) onChange(v);
      }}
      {...props}
    >
      {table.map(([v, l]) => (
        <option key={String(v)} value={String(v)}>
          {t(l)}
        </option>
      ))}
    </NativeSelect>
  );
}

// The token choice: all, a kept removed value, the current tokens, then the removed ones.
export function TokenSelect({ id, value, options, onChange }: { id: string; value: string; options: TokenOption[]; onChange: (v: string) => void }) {
  const { t } = useTexts();
  const valid = value === "all" || options.some((o) => o.value === value);
  const current = options.filter((o) => !o.archived);
  const archived = options.filter((o) => o.archived);
  return (
    <NativeSelect id={id} value={value} onChange={(e) => onChange(e.target.value)}>
      <option value="all">{t("所有 Velk")}</option>
      {!valid ? (
        <option value={value} disabled>
          {t("已移除的 Velk")}
        </option>
      ) : null}
      {current.map((o) => (
        <option key={o.value} value={o.value}>
          {o.label}
        </option>
      ))}
      {archived.length > 0 ? (
        <optgroup label={t("已移除（来自历史记录）")}>
          {archived.map((o) => (
            <option key={o.value} value={o.value}>
              {o.label}
            </option>
          ))}
        </optgroup>
      ) : null}
    </NativeSelect>
  );
}
