import { useEffect } from "react";
import { Card, CardHeader, CardTitle } from "../components/ui/card";
import { useTexts } from "../lib/utils";
import type { Bridge } from "../lib/use-bridge";
import type { DeviceNameState } from "../lib/device-name";
import type { Confirm } from "../shell/confirm";
import { DeviceNameField, PendingRename } from "./device-name-field";

export interface ConnectionProps {
  bridge: Bridge;
  deviceName: DeviceNameState;
  confirm: Confirm;
  guideVisible: boolean;
  guiding: boolean;
  onDirtyChange: (dirty: boolean) => void;
  onOpenRemoteApproval: () => void;
}

export default function ConnectionPage({ bridge, deviceName, guiding, onDirtyChange }: ConnectionProps) {
  const { t } = useTexts();
  const s = bridge.snapshot;
  useEffect(() => onDirtyChange(false), [onDirtyChange]);
  if (!s) return null;
  return (
    <div className="page-stack" data-testid="connection-page">
      {!guiding && (!s.fresh_setup || s.access_configured) ? (
        <Card data-testid="device-card">
          <CardHeader>
            <CardTitle>{t("设备")}</CardTitle>
          </CardHeader>
          <DeviceNameField id="connection-device-name" state={deviceName} layout="inline" />
          <PendingRename state={deviceName} busy={Boolean(bridge.busy)} />
        </Card>
      ) : null}
    </div>
  );
}
