import { useTexts } from "../lib/i18n";
import type { Bridge } from "../lib/use-bridge";
import type { Confirm } from "../shell/confirm";

export interface ExecSwitch {
  // Shown on: switched on, or on but paused because the sandbox went away.
  on: boolean;
  paused: boolean;
  unsupported: boolean;
  // Turning on asks first (onEnabled runs once it is on); turning off
  // runs at once.
  toggle: (next: boolean, onEnabled?: () => void) => void;
}

// The command-execution switch, on the File Access page and beside a
// token's right to run commands in the token dialog.
export function useExecSwitch(bridge: Bridge, confirm: Confirm): ExecSwitch {
  const { t } = useTexts();
  const s = bridge.snapshot!;
  const unsupported = s.sandbox_backend === "unsupported";
  const paused = unsupported && Boolean(s.desktop?.exec_enabled);
  const toggle = (next: boolean, onEnabled?: () => void) => {
    if (next)
      confirm({
        title: t("为 Velk 启用本机命令执行？"),
        description: t(
          "使用当前 Velk 令牌的请求将能在授权的项目文件夹内运行开发工具和受控的 shell 命令（默认在系统写入受限沙盒中）。高风险和敏感路径操作仍需本机确认。启用后请把更新后的连接说明复制给 Velk。",
        ),
        action: t("启用命令执行"),
        execute: async () => {
          const ok = (await bridge.run("正在启用命令执行", "set_exec_enabled", { enabled: true }, t("命令执行已启用。请把更新后的说明复制给 Velk。"))).ok;
          if (ok) onEnabled?.();
          return ok;
        },
      });
    else void bridge.run("正在停用命令执行", "set_exec_enabled", { enabled: false }, t("命令执行已停用"));
  };
  return { on: Boolean(s.exec_enabled) || paused, paused, unsupported, toggle };
}
