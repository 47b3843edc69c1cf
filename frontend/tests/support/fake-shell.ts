import type { QvShell } from "../../src/lib/use-bridge";

// A shell stand-in: answers commands from a table and lets the test fire
// events the way the back end pushes them.
export function fakeShell(answers: Record<string, (args: any) => unknown>) {
  const listeners = new Map<string, Set<(p: unknown) => void>>();
  const calls: Array<{ command: string; args: any }> = [];
  const shell: QvShell = {
    async invoke(command, args) {
      calls.push({ command, args });
      const answer = answers[command];
      if (!answer) throw `command ${command} not found`;
      return answer(args);
    },
    async listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event)!.add(handler);
      return () => listeners.get(event)!.delete(handler);
    },
  };
  const emit = (event: string, payload: unknown) => listeners.get(event)?.forEach((h) => h(payload));
  return { shell, calls, emit };
}
