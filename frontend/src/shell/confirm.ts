// A request for the one confirmation dialog: `execute` answers true when
// the dialog may close (a failed command keeps it open with the error).
export interface ConfirmRequest {
  title: string;
  description: string;
  action: string;
  execute: () => Promise<boolean>;
  variant?: "default" | "danger" | "warning" | "destructive";
}

export type Confirm = (request: ConfirmRequest) => void;

export type PageKey = "overview" | "connection" | "roots" | "logs" | "settings" | "about";

export type Navigate = (page: PageKey, target?: string) => void;
