import type { Bridge } from "../lib/use-bridge";
import type { Confirm } from "../shell/confirm";

export interface RootsProps {
  bridge: Bridge;
  confirm: Confirm;
  guided: boolean;
  onOpenGrants: (ids?: string[]) => void;
  onManageTokens: () => void;
  onOpenConnection: () => void;
}

export default function RootsPage(_: RootsProps) {
  return <div data-testid="roots-page" />;
}
