import type { Bridge } from "../lib/use-bridge";
import type { Confirm } from "../shell/confirm";

export interface SettingsProps {
  bridge: Bridge;
  confirm: Confirm;
  onManageTokens: () => void;
  clearLogsRequest: { nonce: number; defaultScope: "deleted_velks" } | undefined;
  onConsumeClearLogsRequest: () => void;
}

export default function SettingsPage(_: SettingsProps) {
  return <div data-testid="settings-page" />;
}
