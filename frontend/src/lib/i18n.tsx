import { createContext, useContext, type ReactNode } from "react";

// Every text of the page is written in its zh-CN wording; that wording is
// the key of the English, Japanese and Korean tables. A key missing from a
// table shows as the key itself, so an untranslated text is visible, never
// blank.
export type Language = "zh-CN" | "en" | "ja" | "ko";
export const LANGUAGES: readonly Language[] = ["zh-CN", "en", "ja", "ko"];

type Table = Record<string, string>;

const en: Table = {
  加载中: "Loading",
  概览: "Overview",
  连接状态: "Connection status",
  本地服务: "Local service",
  隧道: "Tunnel",
  运行中: "Running",
  未运行: "Not running",
  上次检查: "Last check",
  说明: "Note",
  版本: "Version",
  运行配置: "Profile",
  端口: "Port",
  公网地址: "Public address",
  "请打开 Quorvane 桌面应用以连接本地服务。": "Open the Quorvane desktop app to connect to your local service.",
  "无法读取连接器状态：{0}": "Couldn't read connector status: {0}",
  "实时状态更新失败。已改为轮询。重启 Quorvane 以恢复实时更新。":
    "Live status updates failed. Polling is active. Restart Quorvane to restore live updates.",
  操作失败: "Action failed",
  关闭: "Dismiss",
  通知: "Notifications",
  已配置连接: "Connection configured",
  需要注意: "Needs attention",
  文件服务异常: "File service error",
  已暂停: "Paused",
  未检查: "Unchecked",
  启动中: "Starting",
  暂停中: "Pausing",
  端口冲突: "Port conflict",
  无: "None",
};

const ja: Table = {
  加载中: "読み込み中",
  概览: "概要",
  连接状态: "接続状態",
  本地服务: "ローカルサービス",
  隧道: "トンネル",
  运行中: "実行中",
  未运行: "停止中",
  上次检查: "最終確認",
  说明: "メモ",
  版本: "バージョン",
  运行配置: "プロファイル",
  端口: "ポート",
  公网地址: "公開アドレス",
  "请打开 Quorvane 桌面应用以连接本地服务。": "ローカルサービスに接続するには Quorvane デスクトップアプリを開いてください。",
  "无法读取连接器状态：{0}": "コネクタの状態を読み取れません：{0}",
  "实时状态更新失败。已改为轮询。重启 Quorvane 以恢复实时更新。":
    "ライブ更新に失敗しました。ポーリングで更新しています。ライブ更新を戻すには Quorvane を再起動してください。",
  操作失败: "操作に失敗しました",
  关闭: "閉じる",
  通知: "通知",
  已配置连接: "接続設定済み",
  需要注意: "要確認",
  文件服务异常: "ファイルサービスのエラー",
  已暂停: "一時停止中",
  未检查: "未確認",
  启动中: "起動中",
  暂停中: "一時停止しています",
  端口冲突: "ポートの競合",
  无: "なし",
};

const ko: Table = {
  加载中: "불러오는 중",
  概览: "개요",
  连接状态: "연결 상태",
  本地服务: "로컬 서비스",
  隧道: "터널",
  运行中: "실행 중",
  未运行: "중지됨",
  上次检查: "마지막 확인",
  说明: "메모",
  版本: "버전",
  运行配置: "프로필",
  端口: "포트",
  公网地址: "공개 주소",
  "请打开 Quorvane 桌面应用以连接本地服务。": "로컬 서비스에 연결하려면 Quorvane 데스크톱 앱을 여세요.",
  "无法读取连接器状态：{0}": "커넥터 상태를 읽을 수 없습니다: {0}",
  "实时状态更新失败。已改为轮询。重启 Quorvane 以恢复实时更新。":
    "실시간 업데이트에 실패했습니다. 폴링으로 갱신 중입니다. 실시간 업데이트를 복구하려면 Quorvane을 다시 시작하세요.",
  操作失败: "작업 실패",
  关闭: "닫기",
  通知: "알림",
  已配置连接: "연결 구성됨",
  需要注意: "확인 필요",
  文件服务异常: "파일 서비스 오류",
  已暂停: "일시 중지됨",
  未检查: "확인 안 됨",
  启动中: "시작 중",
  暂停中: "일시 중지 중",
  端口冲突: "포트 충돌",
  无: "없음",
};

const TABLES: Record<Exclude<Language, "zh-CN">, Table> = { en, ja, ko };

// The text of `key` in `language` with {0}, {1}, {2} filled in order.
export function translate(language: Language, key: string, ...args: unknown[]): string {
  const template = language === "zh-CN" ? key : (TABLES[language][key] ?? key);
  return template.replace(/\{([0-2])\}/g, (whole, index: string) => {
    const value = args[Number(index)];
    return value === undefined ? whole : String(value);
  });
}

export function isLanguage(value: unknown): value is Language {
  return typeof value === "string" && (LANGUAGES as readonly string[]).includes(value);
}

// The first preferred browser language that maps onto one of the four;
// English when none does.
export function detectLanguage(preferred: readonly string[]): Language {
  for (const raw of preferred) {
    const tag = raw.toLowerCase();
    if (tag.startsWith("zh")) return "zh-CN";
    if (tag.startsWith("ja")) return "ja";
    if (tag.startsWith("ko")) return "ko";
    if (tag.startsWith("en")) return "en";
  }
  return "en";
}

type Translator = (key: string, ...args: unknown[]) => string;
const LanguageContext = createContext<Language>("en");

export function LanguageProvider({ language, children }: { language: Language; children: ReactNode }) {
  return <LanguageContext.Provider value={language}>{children}</LanguageContext.Provider>;
}

export function useLanguage(): Language {
  return useContext(LanguageContext);
}

export function useT(): Translator {
  const language = useContext(LanguageContext);
  return (key, ...args) => translate(language, key, ...args);
}
