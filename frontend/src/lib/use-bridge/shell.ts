import type { ShellCommandName } from "./command-table.gen";

// The desktop shell's page-side interface. The shell puts it on `window`
// with a start-up script of its own before the page's modules run; a page
// opened anywhere else (a plain browser, the development server without the
// program) finds none.
export interface QvShell {
  // Runs a named back-end command; resolves with its JSON answer, rejects
  // with its error text.
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  // Subscribes to a named event; resolves with the function that ends the
  // subscription.
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
}

declare global {
  interface Window {
    __QV_SHELL__?: QvShell;
  }
}

export function desktopShell(): QvShell | undefined {
  return typeof window === "undefined" ? undefined : window.__QV_SHELL__;
}

// Shell commands (not the program's own) are addressed as "plugin:group|name";
// each name must be in the shell's table.
export const WINDOW_IS_VISIBLE = "plugin:window|is_visible" satisfies ShellCommandName;
export const OPEN_URL = "plugin:opener|open_url" satisfies ShellCommandName;

export function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  try {
    return JSON.stringify(error);
  } catch {
    return String(error);
  }
}
