import { CartesianGrid, Line, LineChart, ResponsiveContainer, Tooltip, XAxis } from "recharts";
import { useTexts } from "../lib/i18n";
import type { TrendPoint } from "../lib/use-bridge";

export function minuteLabel(minute: number, language: string): string {
  return new Intl.DateTimeFormat(language, { hour: "2-digit", minute: "2-digit" }).format(new Date(minute * 60_000));
}

// File requests and their errors per minute over the last 15 minutes.
export default function RequestTrendChart({ data }: { data: TrendPoint[] }) {
  const { t, language } = useTexts();
  const number = new Intl.NumberFormat(language);
  return (
    <div
      className="h-36 w-full"
      role="img"
      aria-label={t("最近 15 分钟的请求与错误趋势")}
      data-testid="trend-chart"
      style={{ "--color-requests": "var(--chart-1)", "--color-errors": "var(--chart-2)" } as React.CSSProperties}
    >
      <ResponsiveContainer width="100%" height="100%">
        <LineChart data={data} margin={{ left: 12, right: 12, top: 8, bottom: 0 }}>
          <CartesianGrid vertical={false} stroke="var(--border)" />
          <XAxis
            dataKey="minute"
            tickLine={false}
            axisLine={false}
            minTickGap={32}
            tickFormatter={(m: number) => minuteLabel(m, language)}
            tick={{ fill: "var(--muted-foreground)", fontSize: 12 }}
          />
          <Tooltip
            labelFormatter={(m) => minuteLabel(Number(m), language)}
            formatter={(value, name) => [number.format(Number(value)), name === "errors" ? t("错误") : t("请求")]}
            contentStyle={{ background: "var(--popover)", border: "1px solid var(--border)", color: "var(--popover-foreground)" }}
          />
          <Line dataKey="requests" name="requests" type="linear" stroke="var(--color-requests)" strokeWidth={2} dot={false} isAnimationActive={false} />
          <Line
            dataKey="errors"
            name="errors"
            type="linear"
            stroke="var(--color-errors)"
            strokeWidth={2}
            strokeDasharray="4 4"
            dot={false}
            isAnimationActive={false}
          />
        </LineChart>
      </ResponsiveContainer>
    </div>
  );
}
