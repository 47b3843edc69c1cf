import { useEffect, useRef } from "react";
import { Check, ChevronDown, ChevronUp } from "lucide-react";
import { Button } from "../../components/ui/button";
import { cn } from "../../lib/utils";
import type { Step, Verification } from "../../lib/setup-guide-model";
import { useGuide, type SetupGuideProps } from "./use-guide";
import { stepView } from "./steps";

export type { SetupGuideProps };

export function SetupGuide(p: SetupGuideProps) {
  const g = useGuide(p);
  const { t, diagnostic, frame, title, footer, m, current, choose, errorOfStep, stepTitle, status } = g;
  const list = useRef<HTMLOListElement>(null);
  // A new current step is brought to the top of the list's view when its top
  // is above the view or within 64 pixels of its bottom; a step's warning
  // is scrolled into view when it appears, so the list never hides it.
  useEffect(() => {
    const ol = list.current;
    const item = ol?.querySelector<HTMLElement>(`[data-step="${current}"]`);
    if (!p.expanded || !ol || !item) return;
    const top = item.getBoundingClientRect().top - ol.getBoundingClientRect().top + ol.scrollTop;
    if (top < ol.scrollTop || top > ol.scrollTop + ol.clientHeight - 64) ol.scrollTop = top;
  }, [current, p.expanded]);
  useEffect(() => {
    if (p.expanded && errorOfStep) list.current?.querySelector<HTMLElement>('[data-testid="guide-step-error"]')?.scrollIntoView?.({ block: "nearest" });
  }, [errorOfStep, p.expanded]);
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

  const { content, foot } = stepView(g);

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
        <ol ref={list} className="flex min-h-0 flex-col gap-2 overflow-y-auto">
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
                      <p className="text-xs text-[var(--status-error)]" role="alert" data-testid="guide-step-error">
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
