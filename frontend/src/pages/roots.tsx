import type { Bridge } from "../lib/use-bridge";
import type { Confirm } from "../shell/confirm";
import { FileAccessEditor } from "./file-access-editor";
import { CommandAuthorizationCard } from "./command-authorization";
import { RemoteApprovalCard } from "./remote-approval-card";

export interface RootsProps {
  bridge: Bridge;
  confirm: Confirm;
  guided: boolean;
  guiding: boolean;
  onAccessSaved: () => void;
  onOpenGrants: (ids?: string[]) => void;
  onManageTokens: () => void;
  onOpenConnection: () => void;
}

export default function RootsPage(p: RootsProps) {
  const s = p.bridge.snapshot;
  if (!s) return null;
  const extras = s.exec_supported && !p.guided && !p.guiding;
  return (
    <div className="page-stack" data-testid="roots-page">
      <FileAccessEditor bridge={p.bridge} confirm={p.confirm} guided={p.guided} onSaved={p.onAccessSaved} />
      {extras ? (
        <>
          <CommandAuthorizationCard bridge={p.bridge} confirm={p.confirm} onOpenGrants={p.onOpenGrants} onOpenConnection={p.onManageTokens} />
          <RemoteApprovalCard bridge={p.bridge} confirm={p.confirm} onOpenConnection={p.onOpenConnection} />
        </>
      ) : null}
    </div>
  );
}
