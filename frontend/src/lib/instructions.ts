import type { Language, Translate } from "./i18n";
import type { AccessPolicy, AgentTokenView, DesktopSnapshot, Scopes } from "./use-bridge/snapshot";
import { INSTRUCTION_TEXTS, type InstructionTexts } from "./instruction-texts";

// The origin of the connection's public address: https only, no user
// information, the root path, no query or fragment. None in development.
export function publicBaseAddress(s: DesktopSnapshot | undefined): string | undefined {
  if (!s || s.profile === "development") return undefined;
  const status = s.status;
  if (!status?.api_up || !status.funnel_up || !status.url) return undefined;
  let url: URL;
  try {
    url = new URL(status.url);
  } catch {
    return undefined;
  }
  if (url.protocol !== "https:" || url.username || url.password) return undefined;
  // URL normalises an empty path to "/"; the written address must have had no other path.
  if (url.pathname !== "/" || url.search || url.hash || status.url.includes("?") || status.url.includes("#")) return undefined;
  return url.origin;
}

export function tokenDisplayLabel(token: Pick<AgentTokenView, "velk_name" | "note" | "token_hint">): string {
  const name = token.velk_name?.trim() ?? "";
  const note = token.note?.trim() ?? "";
  if (name && note) return `${name} (${note})`;
  return name || note || token.token_hint || "";
}

export function effectiveScopes(token: AgentTokenView): Scopes {
  return {
    search: Boolean(token.effective_search),
    read: Boolean(token.effective_read),
    write: Boolean(token.effective_write),
    exec: Boolean(token.effective_exec),
  };
}

// A missing grant counts as allowed.
export function folderGrantAllows(policy: AccessPolicy, alias: string, op: "search" | "read" | "write"): boolean {
  const path = policy.roots[alias];
  const grant = path === undefined ? undefined : policy.folder_grants?.[path];
  return grant ? grant[op] : true;
}

export interface FirstTest {
  aliases: string[];
  alias: string;
  operation: "read" | "search" | undefined;
  prepare: string;
  instruction: string;
  confirm: string;
}

export function firstTestStep(
  t: Translate,
  policy: AccessPolicy | null | undefined,
  preferredAlias?: string,
  token?: AgentTokenView,
): FirstTest {
  const limited = Array.isArray(token?.roots);
  const qualifying = (op: "read" | "search"): string[] | undefined => {
    if (token && !token.scopes?.[op]) return undefined;
    if (!policy) return undefined;
    if (policy[op] === "all_local") return !limited || (token?.effective_roots?.length ?? 0) > 0 ? [] : undefined;
    if (policy[op] !== "folders") return undefined;
    const aliases = Object.keys(policy.roots)
      .filter((a) => folderGrantAllows(policy, a, op) && (!limited || token!.roots!.includes(a)))
      .sort();
    return aliases.length > 0 ? aliases : undefined;
  };
  let operation: FirstTest["operation"];
  let aliases: string[] = [];
  for (const op of ["read", "search"] as const) {
    const found = qualifying(op);
    if (found) {
      operation = op;
      aliases = found;
      break;
    }
  }
  const alias = preferredAlias && aliases.includes(preferredAlias) ? preferredAlias : (aliases[0] ?? "");
  const place = alias ? t("文件夹 {0}", JSON.stringify(alias)) : t("已授权的磁盘");
  if (operation === "read")
    return {
      aliases,
      alias,
      operation,
      prepare: alias ? t("在文件夹“{0}”中放一个不含敏感内容的 hello.txt 文件。", alias) : t("选择一个可安全读取的已授权文件用于测试。"),
      instruction: alias
        ? t("读取 {0} 中的 hello.txt。如果示例文件还没准备好，请向我要一个用于测试的文件路径。", place)
        : t("先向我要一个测试文件路径，然后在该路径所在的授权文件夹内读取这个文件。"),
      confirm: t("我已在 Velk 中读取到文件"),
    };
  if (operation === "search")
    return {
      aliases,
      alias,
      operation,
      prepare: alias ? t("从文件夹“{0}”中挑一个已知的文件名。", alias) : t("从已授权的磁盘中挑一个已知的文件名。"),
      instruction: t("先向我要一个文件名，然后搜索 {0} 并返回匹配的路径。如果索引仍在进行，请稍候重试。", place),
      confirm: t("我已在 Velk 中找到文件"),
    };
  return {
    aliases,
    alias,
    operation,
    prepare: t("你可以在 Velk 中查看已授权的文件夹和权限。"),
    instruction: t("调用 GET /agent/v1/roots，报告每种操作已授权的文件夹。只核对权限，不要创建任何文件。"),
    confirm: t("我已在 Velk 中核对权限"),
  };
}

export function generateTokenTexts(t: Translate) {
  return {
    title: t("生成 Velk 令牌？"),
    description: t("连接运行期间，Velk 可以用这个令牌在你保存的权限内搜索、读取和写入文件。请在 Velk 的安全卡片中输入令牌。"),
    action: t("生成令牌"),
    busy: t("正在生成 Velk 令牌"),
    done: t("Velk 令牌已生成"),
  };
}

const TAILSCALE_LOGIN = "https://login.tailscale.com";

export function tailscaleLoginUrl(text: string): string | undefined {
  const m = /https:\/\/login\.tailscale\.com\/f\/[A-Za-z0-9\-._~:/?#[\]@!$&'()*+,;=%\\]+/.exec(text);
  if (!m || !m[0].startsWith(TAILSCALE_LOGIN)) return undefined;
  const url = m[0].replace(/[.,)\];!']+$/, "");
  if (url.includes("..") || url.includes("\\")) return undefined;
  return url.length > 30 && url.length <= 256 ? url : undefined;
}

export function needsFunnelAccessControls(text: string): boolean {
  return text.includes("Access controls") || text.includes("funnel --bg");
}

export function setupRootTargetId(alias: string): string {
  return `setup-root-${encodeURIComponent(alias)}`;
}

export interface InstructionOptions {
  language: Language;
  base: string;
  test: string;
  device?: string;
  scopes?: Scopes | boolean;
  note?: string;
  tailnetOnly?: boolean;
  platform?: string;
  magicDnsSuffix?: string;
}

// The block the user pastes into the assistant to create its connector.
export function connectorInstructions(o: InstructionOptions): string {
  const x: InstructionTexts = INSTRUCTION_TEXTS[o.language] ?? INSTRUCTION_TEXTS.en;
  const s = o.scopes ?? true;
  const scopes: Scopes = typeof s === "boolean" ? { search: true, read: true, write: true, exec: s } : s;
  const [shells, os] =
    o.platform === "linux"
      ? ['"sh" / "bash"', "Linux"]
      : o.platform === "macos"
        ? ['"zsh" / "bash" / "sh"', "macOS"]
        : ['"powershell" / "cmd"', "Windows"];
  const note = (o.note ?? "").trim();
  const device = o.device ?? "";
  const sub = (text: string) =>
    text
      .replaceAll("{base}", o.base)
      .replaceAll("{device}", device)
      .replaceAll("{note}", note)
      .replaceAll("{shells}", shells)
      .replaceAll("{os}", os)
      .replaceAll("{test}", o.test)
      .replaceAll("{suffix}", o.magicDnsSuffix ?? ".ts.net");
  const noteLine = note ? `\n${x.noteLine}` : "";
  let text = device
    ? `${x.openingDevice}${noteLine}\n${x.confirmDevice}${note ? x.sameNameWithNote : x.sameName}\n${x.onlyDevice}`
    : `${x.opening}${noteLine}`;
  text += `\n${x.credential}`;
  if (o.tailnetOnly) text += `\n${x.tailnet}`;
  text += `\n\n${x.json}`;
  const entries = [x.roots, x.connection, x.switchRequest, x.logs, x.identity];
  if (scopes.read || scopes.search) entries.push(x.desktop);
  if (scopes.search) entries.push(x.search, x.searchCleared);
  if (scopes.read) entries.push(x.list);
  if (scopes.read && scopes.write) entries.push(x.editVersion);
  if (scopes.read) entries.push(x.read);
  if (scopes.write) entries.push(x.write, x.mkdir);
  if (scopes.exec) entries.push(x.exec);
  text += `\n${entries.join("\n")}`;
  text += `\n\n${x.closing}`;
  return sub(text);
}

// What the "security card" that the token texts name is, said where a
// token is handed over.
export const SECURITY_CARD_HELP =
  "安全卡片是 Velk 在对话中打开的令牌输入框：粘贴到那里的令牌直接保存到 Velk 的连接器设置中，不会出现在对话内容里。";
