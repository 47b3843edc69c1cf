import { useEffect, useMemo, useRef, useState } from "react";
import Markdown from "react-markdown";
import { ExternalLink, Loader2 } from "lucide-react";
import { Button } from "../components/ui/button";
import { Badge } from "../components/ui/badge";
import { Dialog, DialogContent, DialogFooter, DialogHeader, DialogTitle } from "../components/ui/dialog";
import { useTexts, type Language } from "../lib/i18n";
import { collapsedText, entriesToShow, parseChangelog, sameVersion, type ChangelogMode } from "../lib/changelog-model";
import { OPEN_URL, type Bridge } from "../lib/use-bridge";

const PAGE_BASE = "https://github.com/Osrek/Quorvane/blob/main/";
const FILES: Record<Language, string> = {
  "zh-CN": "CHANGELOG.md",
  en: "CHANGELOG.en.md",
  ja: "CHANGELOG.ja.md",
  ko: "CHANGELOG.ko.md",
};

export function defaultChangelogPage(language: Language): string {
  return PAGE_BASE + FILES[language];
}

// One item's text: bold, code and links of http(s) targets only. Raw HTML
// is never rendered (no raw-HTML plugin; HTML in the text is dropped).
export function InlineText({ text, onLink }: { text: string; onLink: (url: string) => void }) {
  return (
    <Markdown
      skipHtml
      allowedElements={["p", "strong", "em", "code", "a"]}
      unwrapDisallowed
      components={{
        p: ({ children }) => <>{children}</>,
        code: ({ children }) => <code className="rounded bg-muted px-1 font-mono text-xs">{children}</code>,
        a: ({ href, children }) =>
          href && /^https?:\/\//i.test(href) ? (
            <a
              href={href}
              className="text-[var(--link-accent)] underline-offset-4 hover:underline"
              onClick={(e) => {
                e.preventDefault();
                onLink(href);
              }}
            >
              {children}
            </a>
          ) : (
            <>{children}</>
          ),
      }}
    >
      {text}
    </Markdown>
  );
}

export interface ChangelogDialogProps {
  bridge: Bridge;
  open: boolean;
  mode: ChangelogMode;
  currentVersion: string | undefined;
  latestVersion: string | null | undefined;
  notes: string | null | undefined;
  date: string | null | undefined;
  canInstallInApp: boolean;
  installing: boolean;
  onClose: () => void;
  onInstall: () => void;
  onReleases: () => void;
  onError: (message: string) => void;
}

export function ChangelogDialog(props: ChangelogDialogProps) {
  const { bridge, open, mode, onClose } = props;
  const { t, language } = useTexts();
  const [markdown, setMarkdown] = useState("");
  const [link, setLink] = useState(defaultChangelogPage(language));
  const [loading, setLoading] = useState(false);
  const [offline, setOffline] = useState(false);
  const [expanded, setExpanded] = useState<ReadonlySet<string>>(new Set());
  const session = useRef(0);
  const { call, inDesktop } = bridge;

  const sync = (ticket: number) => {
    setLoading(true);
    setOffline(false);
    call("fetch_remote_changelog", { language })
      .then((answer) => {
        if (session.current !== ticket) return;
        setMarkdown(answer.markdown);
        setLink(answer.remote_url);
      })
      .catch(() => {
        if (session.current === ticket) setOffline(true);
      })
      .finally(() => {
        if (session.current === ticket) setLoading(false);
      });
  };

  useEffect(() => {
    if (!open) {
      session.current += 1;
      setExpanded(new Set());
      setLoading(false);
      return;
    }
    const ticket = ++session.current;
    setLink(defaultChangelogPage(language));
    if (!inDesktop) return;
    call("get_bundled_changelog", { language })
      .then((answer) => {
        if (session.current !== ticket) return;
        setMarkdown(answer.markdown);
        setLink(answer.remote_url);
      })
      .catch(() => undefined);
    sync(ticket);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open, language, inDesktop]);

  const openLink = (url: string) => void call(OPEN_URL, { url }).catch(() => props.onError(t("无法打开更新日志，请稍后重试。")));
  const entries = useMemo(
    () => entriesToShow(mode, parseChangelog(markdown), props.latestVersion, props.notes, props.date),
    [mode, markdown, props.latestVersion, props.notes, props.date],
  );
  const newer = mode === "all" && props.latestVersion && !sameVersion(props.latestVersion, props.currentVersion);

  return (
    <Dialog open={open} onOpenChange={(next) => (next ? undefined : onClose())}>
      <DialogContent closeLabel={t("关闭|action")} className="max-w-2xl" data-testid="changelog-dialog">
        <DialogHeader>
          <DialogTitle>
            {mode === "release" ? t("发行说明") : t("更新日志")}
            {newer ? <Badge variant="outline">{t("新版本 v{0} 可用", props.latestVersion)}</Badge> : null}
            <Button size="icon-xs" variant="ghost" aria-label={t("在GitHub上查看")} onClick={() => openLink(link)}>
              <ExternalLink aria-hidden />
            </Button>
            {loading ? <Loader2 className="size-4 animate-spin" aria-hidden /> : null}
          </DialogTitle>
          {!loading && offline ? (
            <div className="flex items-center gap-2 text-xs text-muted-foreground">
              <span>{t("离线 — 显示缓存的更新日志")}</span>
              <Button size="sm" variant="link" onClick={() => sync(session.current)}>
                {t("重试同步")}
              </Button>
            </div>
          ) : null}
        </DialogHeader>
        <div className="max-h-[55vh] overflow-y-auto pr-1" data-testid="changelog-body">
          {entries.length === 0 ? (
            <p className="text-sm text-muted-foreground">{t("暂无更新日志条目。")}</p>
          ) : (
            entries.map((entry) => {
              const open = expanded.has(entry.version);
              const hasChildren = entry.sections.some((s) => s.items.some((i) => i.children.length > 0));
              return (
                <section key={entry.version} className="mb-4" data-testid="changelog-entry">
                  <div className="flex flex-wrap items-baseline gap-2">
                    <h3 className="text-base font-semibold">{entry.version}</h3>
                    {entry.date ? <span className="text-xs text-muted-foreground">{entry.date}</span> : null}
                    {hasChildren ? (
                      <Button
                        size="sm"
                        variant="link"
                        onClick={() =>
                          setExpanded((prev) => {
                            const next = new Set(prev);
                            if (next.has(entry.version)) next.delete(entry.version);
                            else next.add(entry.version);
                            return next;
                          })
                        }
                      >
                        {open ? t("隐藏详情") : t("显示详情")}
                      </Button>
                    ) : null}
                  </div>
                  {entry.sections.length === 0 ? (
                    <p className="text-sm text-muted-foreground">{t("详细发行说明暂不可用。请使用上方图标在 GitHub 上查看。")}</p>
                  ) : (
                    entry.sections.map((section, i) => (
                      <div key={i} className="mt-2">
                        {section.title ? <h4 className="text-sm font-medium">{section.title}</h4> : null}
                        <ul className="ml-5 list-disc text-sm">
                          {section.items.map((item, j) => (
                            <li key={j}>
                              <InlineText text={open ? item.text : collapsedText(item)} onLink={openLink} />
                              {open && item.children.length > 0 ? (
                                <ul className="ml-5 list-[circle]">
                                  {item.children.map((child, k) => (
                                    <li key={k}>
                                      <InlineText text={child} onLink={openLink} />
                                    </li>
                                  ))}
                                </ul>
                              ) : null}
                            </li>
                          ))}
                        </ul>
                      </div>
                    ))
                  )}
                </section>
              );
            })
          )}
        </div>
        <DialogFooter>
          {mode === "release" ? (
            props.canInstallInApp ? (
              <Button
                disabled={props.installing}
                onClick={() => {
                  onClose();
                  props.onInstall();
                }}
              >
                {props.installing ? t("正在更新…") : t("立即更新")}
              </Button>
            ) : (
              <Button
                onClick={() => {
                  onClose();
                  props.onReleases();
                }}
              >
                {t("下载")}
              </Button>
            )
          ) : (
            <Button variant="outline" onClick={onClose}>
              {t("关闭|action")}
            </Button>
          )}
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
