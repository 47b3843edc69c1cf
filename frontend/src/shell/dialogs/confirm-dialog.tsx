import { Button } from "../../components/ui/button";
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "../../components/ui/dialog";
import { Notice } from "../../components/notice";
import { useTexts } from "../../lib/i18n";
import type { ConfirmRequest } from "../confirm";

export function ConfirmDialog({
  request,
  busy,
  error,
  onClose,
}: {
  request: ConfirmRequest | undefined;
  busy: string | undefined;
  error: string | undefined;
  onClose: () => void;
}) {
  const { t, diagnostic } = useTexts();
  const working = Boolean(busy);
  return (
    <Dialog
      open={request !== undefined}
      onOpenChange={(open) => {
        if (!open && !working) onClose();
      }}
    >
      {request ? (
        <DialogContent data-testid="confirm-dialog" onEscapeKeyDown={(e) => working && e.preventDefault()}>
          <DialogHeader>
            <DialogTitle>{request.title}</DialogTitle>
            <DialogDescription className="whitespace-pre-line">{request.description}</DialogDescription>
          </DialogHeader>
          {error ? (
            <Notice title={t("操作失败")} error>
              <p>{diagnostic(error)}</p>
            </Notice>
          ) : null}
          <DialogFooter>
            <Button variant="outline" disabled={working} onClick={onClose}>
              {t("取消")}
            </Button>
            <Button
              variant={request.variant ?? "default"}
              disabled={working}
              data-testid="confirm-action"
              onClick={async () => {
                if (await request.execute()) onClose();
              }}
            >
              {working ? t("处理中…") : request.action}
            </Button>
          </DialogFooter>
        </DialogContent>
      ) : null}
    </Dialog>
  );
}
