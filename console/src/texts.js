// The console's texts: the rows it shares with the desktop page (what both
// show, worded once) and its own, looked up by their zh-CN wording as the
// page does.
import { APPROVAL } from "../../frontend/src/lib/i18n/texts/approval";
import { CONSOLE } from "../../frontend/src/lib/i18n/texts/console";
import { tablesOf } from "../../frontend/src/lib/i18n/texts/rows";
import { detectLanguage, isLanguage, LANGUAGES, translateFrom } from "../../frontend/src/lib/i18n/lookup";
import { MODE_TEXTS, riskTagText } from "../../frontend/src/lib/approval-labels";

export { LANGUAGES };
export const TABLES = tablesOf([APPROVAL, CONSOLE]);
export const LANG_KEY = "qv_approval_lang";

let lang = "en";

export function currentLang() {
  return lang;
}
export function setLang(next) {
  lang = isLanguage(next) ? next : "en";
}

// A stored choice wins; otherwise the browser's preferred languages.
export function initialLang(stored, preferred) {
  return isLanguage(stored) ? stored : detectLanguage(preferred);
}

export function t(key, ...args) {
  return translateFrom(TABLES, lang, key, ...args);
}

export function tagText(tag) {
  const key = riskTagText(tag);
  return key ? t(key) : tag;
}

export function modeText(mode) {
  return t(MODE_TEXTS[mode] ?? MODE_TEXTS.direct);
}

const STATUS_TEXTS = {
  awaiting_approval: "待审批",
  running: "运行中",
  completed: "成功",
  exited_nonzero: "已退出",
  failed: "失败",
  denied: "已拒绝",
  timed_out: "已超时",
  cancelled: "已取消",
  expired: "已过期",
};

export function statusText(status) {
  return STATUS_TEXTS[status] ? t(STATUS_TEXTS[status]) : status;
}
