// Back-end messages that carry a variable part. Each pattern matches a whole
// message (in the wording the back end uses for one of the four languages)
// and names the zh-CN key whose translation shows it in the display
// language; the captured parts fill the key's places in order.
export interface MessagePattern {
  pattern: RegExp;
  template: string;
}

const ANY = "([\\s\\S]+)";
const DIGITS = "(\\d+)";

function zh(template: string, ...captures: string[]): MessagePattern {
  let source = "";
  let rest = template;
  for (let i = 0; i < captures.length; i++) {
    const at = rest.indexOf(`{${i}}`);
    source += escape(rest.slice(0, at)) + captures[i];
    rest = rest.slice(at + 3);
  }
  return { pattern: new RegExp(`^${source}${escape(rest)}$`), template };
}

function escape(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}

const TUNNEL_UNAVAILABLE = "本地 API 正常，隧道不可用：{0}";
const NEEDS_REPAIR = "文件授权配置需要修复：{0}";
const SKIPPED_FOLDER = "已跳过失效或无效的授权目录 {0}（{1}）：{2}；其余授权继续生效，请在「文件权限」页修复保存";
const TIMEOUT_WITH_OUTPUT = "{0}（输出：{1}）";
const LISTENER_KEPT = "本地 API 健康检查未通过（{0}）；监听器保持开启，将在 {1} 秒后（{2}）重新检查";
const CLOCK = "([0-9:]+)";

export const MESSAGE_PATTERNS: readonly MessagePattern[] = [
  zh("读取连接器状态失败：{0}", ANY),
  // The service writes this one with either Chinese separator.
  { pattern: /^本地 API 正常[，；]隧道不可用：([\s\S]+)$/, template: TUNNEL_UNAVAILABLE },
  {
    pattern: /^The local API is (?:healthy; the tunnel is unavailable|running, but the tunnel is unavailable):\s*([\s\S]+)$/,
    template: TUNNEL_UNAVAILABLE,
  },
  { pattern: /^ローカル API は正常です。トンネルは利用できません[:：]\s*([\s\S]+)$/, template: TUNNEL_UNAVAILABLE },
  { pattern: /^로컬 API는 정상입니다\. 터널을 사용할 수 없습니다:\s*([\s\S]+)$/, template: TUNNEL_UNAVAILABLE },
  zh(LISTENER_KEPT, ANY, DIGITS, CLOCK),
  {
    pattern: /^The local API health check did not pass \(([\s\S]+)\); the listener stays open and is checked again in (\d+) s \(at ([0-9:]+)\)$/,
    template: LISTENER_KEPT,
  },
  {
    pattern: /^ローカル API のヘルスチェックに合格しませんでした（([\s\S]+)）。リスナーは開いたままにし、(\d+) 秒後（([0-9:]+)）に再確認します$/,
    template: LISTENER_KEPT,
  },
  {
    pattern: /^로컬 API 상태 확인을 통과하지 못했습니다\(([\s\S]+)\)\. 리스너는 열어 두고 (\d+)초 후\(([0-9:]+)\)에 다시 확인합니다$/,
    template: LISTENER_KEPT,
  },
  zh("文件服务无法监听：{0}", ANY),
  zh("文件服务已停止，隧道清理失败：{0}", ANY),
  zh(NEEDS_REPAIR, ANY),
  { pattern: /^The file authorization configuration needs repair:\s*([\s\S]+)$/, template: NEEDS_REPAIR },
  { pattern: /^ファイル許可の設定を修復する必要があります[:：]\s*([\s\S]+)$/, template: NEEDS_REPAIR },
  { pattern: /^파일 권한 구성을 복구해야 합니다:\s*([\s\S]+)$/, template: NEEDS_REPAIR },
  zh(SKIPPED_FOLDER, "([^（]+)", "([^）]+)", ANY),
  {
    pattern:
      /^Skipped stale or invalid authorized folder (\S+) \(([^)]+)\):\s*([\s\S]+); remaining permissions stay active — repair and save on the File Access page$/,
    template: SKIPPED_FOLDER,
  },
  {
    pattern:
      /^無効または古い許可フォルダー ([^（]+)（([^）]+)）をスキップしました[:：]\s*([\s\S]+)。残りの権限は有効なままです — 「ファイルアクセス」ページで修復して保存してください$/,
    template: SKIPPED_FOLDER,
  },
  {
    pattern:
      /^오래되었거나 잘못된 승인 폴더 ([^(]+)\(([^)]+)\)를 건너뛰었습니다:\s*([\s\S]+)\. 나머지 권한은 계속 유효합니다 — ‘파일 접근’ 페이지에서 복구하고 저장하세요$/,
    template: SKIPPED_FOLDER,
  },
  zh("端口 {0} 被其他进程占用；本应用未取得服务归属", DIGITS),
  zh(
    "检测到 HTTPS 端口 {0} 已配置 Tailscale Serve（仅内网），已拒绝自动开启公网 Funnel；如需仅 Tailnet 内网访问，请在连接页切换为 Tailscale Serve",
    DIGITS,
  ),
  zh("HTTPS 端口 {0} 当前已开启公网 Tailscale Funnel，已拒绝按仅内网模式接管；请先关闭 Funnel 或切换至 Tailscale Funnel 模式", DIGITS),
  zh("检测到 HTTPS 端口 {0} 已配置 Tailscale Serve（仅内网）；如需仅 Tailnet 访问，请在连接页切换为 Tailscale Serve", DIGITS),
  zh("HTTPS 端口 {0} 当前已开启公网 Funnel，与仅 Tailnet 内网模式不符", DIGITS),
  zh("HTTPS 端口 {0} 含其他应用的转发，已拒绝覆盖或撤销", DIGITS),
  zh("HTTPS 端口 {0} 路由结构未知，未改变转发", DIGITS),
  zh("HTTPS 端口 {0} 正被其他 TCP 转发使用", DIGITS),
  zh("从 HTTPS 端口 {0} 起连续 10 个候选端口均被占用或结构冲突，无法自动重定位", DIGITS),
  zh("Tailscale 配置结构未知（顶层键：{0}），未改变转发", ANY),
  zh("Tailnet 尚未启用 Funnel，请先在浏览器打开链接完成授权后重试：{0}", ANY),
  zh("Tailnet 尚未启用 Serve，请先在浏览器打开链接完成授权后重试：{0}", ANY),
  zh("{0}。请确认 Tailscale 管理台 Access controls 已开启 Funnel，并检查本机代理/VPN 是否已将 Tailscale 进程与域名设为直连", ANY),
  { pattern: /^(命令超时（[^）]+），子进程已取消)（输出：([\s\S]+)）$/, template: TIMEOUT_WITH_OUTPUT },
  zh("命令超时（{0}，等待 {1} 秒），子进程已取消", "([^）]+?)", DIGITS),
  zh("命令超时（等待 {0} 秒），子进程已取消", DIGITS),
  zh("切换失败：{0}；原连接已恢复", ANY),
  zh("切换失败：{0}；原连接恢复失败，请检查运行日志", ANY),
];
