// The labels of a pending command, shared by the desktop's approval dialog
// and the remote approval console: each risk tag and run mode by its page
// key (translated through the approval texts), the risk level, and which
// commands count as high risk (their "Allow once" carries the danger colour
// in both).
import type { RiskCategoryName } from "./use-bridge/command-table.gen";

// One label for every category of the program's policy: the type fails on
// a category without one.
export const RISK_TAG_TEXTS: Record<RiskCategoryName, string> = {
  sensitive_path: "敏感路径",
  unsandboxed: "离开写入受限沙盒",
  shell_powershell: "PowerShell 脚本",
  shell_cmd: "cmd 命令行",
  shell_sh: "sh 脚本",
  shell_bash: "Bash 脚本",
  shell_zsh: "Zsh 脚本",
  system_diag_readonly: "只读诊断",
  system_admin_tool: "系统管理工具",
  obfuscated_command: "编码或混淆的命令",
  download_cradle: "下载并执行远程代码",
  remote_force_push: "强制推送到远端",
  remote_push: "推送到远端",
  remote_mutation: "修改远端配置",
  destructive_git: "破坏性 Git 操作",
  destructive_delete: "递归或强制删除",
  git_config_override: "覆盖 Git 配置",
  package_mutation: "安装或更改软件包",
  inline_script: "内联脚本执行",
  path_escape_attempt: "跨目录路径参数",
  custom_command: "未列出的命令",
};

// A tag's label key; a tag the page does not know (a newer program) has none.
export function riskTagText(tag: string): string | undefined {
  return Object.hasOwn(RISK_TAG_TEXTS, tag) ? RISK_TAG_TEXTS[tag as RiskCategoryName] : undefined;
}

export const MODE_TEXTS: Record<string, string> = {
  direct: "直接运行程序",
  powershell: "PowerShell",
  cmd: "cmd",
  sh: "sh",
  bash: "Bash",
  zsh: "Zsh",
};

export interface RiskFacts {
  tier?: string | null;
  sandboxed?: boolean | null;
}

// Always-ask commands and anything leaving the sandbox.
export function isHighRisk(item: RiskFacts): boolean {
  return item.tier === "always" || item.sandboxed === false;
}

export type RiskLevel = "high" | "medium" | "low";

// The level of a pending command by its approval tier: always-ask commands
// are high, those a project session may cover medium, the rest low.
export function riskLevel(item: RiskFacts): { level: RiskLevel; text: string } {
  if (item.tier === "always") return { level: "high", text: "高风险" };
  if (item.tier === "session") return { level: "medium", text: "中风险" };
  return { level: "low", text: "低风险" };
}

// The last name of a pending command's working folder, which a sandboxed
// command writes only inside ("proj3" of /home/u/proj3, of C:\\work\\proj3);
// the whole text where it has none (a drive root).
export function writableFolderName(workspacePath: string): string {
  const parts = workspacePath.split(/[\\/]+/).filter((p) => p !== "");
  const last = parts[parts.length - 1];
  return last && !/^[A-Za-z]:$/.test(last) ? last : workspacePath;
}
