import type { Bridge } from "../lib/use-bridge";

export default function LogsPage(_: { bridge: Bridge; selected: boolean; onOpenClearLogs: () => void }) {
  return <div data-testid="logs-page" />;
}
