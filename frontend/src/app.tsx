import { useMemo } from "react";
import { TooltipProvider } from "./components/ui/tooltip";
import { detectLanguage, isLanguage, LanguageProvider, type Language } from "./lib/i18n";
import { useBridge, type QvShell } from "./lib/use-bridge";
import { Shell } from "./shell/shell";

export function App({ shell }: { shell?: QvShell }) {
  const bridge = useBridge(shell);
  const detected = useMemo(() => detectLanguage(), []);
  const saved = bridge.snapshot?.desktop?.language;
  const language: Language = isLanguage(saved) ? saved : detected;
  return (
    <LanguageProvider language={language}>
      <TooltipProvider delayDuration={300}>
        <Shell bridge={bridge} />
      </TooltipProvider>
    </LanguageProvider>
  );
}
