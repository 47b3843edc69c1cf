import { readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { detectLanguage, diagnose, fill, TABLES, translate } from "../src/lib/i18n";

describe("text lookup", () => {
  it.each([
    ["ja", "概览", [], "概要"],
    ["zh-CN", "概览", [], "概览"],
    ["en", "{0}天 {1}小时", [2, 5], "2d 5h"],
    ["en", "{0}天 {1}小时", [2], "2d {1}h"],
    ["en", "剩余 {0} 秒", [0], "0s left"],
    ["en", "剩余 {0} 秒", [null], "{0}s left"],
    ["ko", "这台设备现在名为“{0}”", [""], "이 기기의 이름이 이제 “”입니다"],
  ] as const)("%s %s %j", (language, key, args, expected) => {
    expect(translate(language, key, ...args)).toBe(expected);
  });

  it("leaves named slots alone", () => {
    expect(fill("Enable {magicdns} and {https} for {0}", ["x"])).toBe("Enable {magicdns} and {https} for x");
  });

  it.each([
    [["zh-TW", "en-US"], "zh-CN"],
    [["fr-FR", "ja-JP"], "ja"],
    [["de", "fr"], "en"],
    [["C.UTF-8"], "en"],
    [[" ko_KR.UTF-8@euro"], "ko"],
    [["chi"], "zh-CN"],
    [[], "en"],
  ])("detects %j as %s", (preferred, expected) => {
    expect(detectLanguage(preferred)).toBe(expected);
  });
});

describe("message mapper", () => {
  it.each([
    // A key, and a translation of a key, in the display language.
    ["en", "已暂停", "Paused"],
    ["ja", "Paused", "一時停止中"],
    // Patterns: the captured parts fill the template.
    ["en", "HTTPS 端口 8443 正被其他 TCP 转发使用", "HTTPS port 8443 is already used by another TCP forward."],
    ["en", "HTTPS 端口 八 正被其他 TCP 转发使用", "HTTPS 端口 八 正被其他 TCP 转发使用"],
    [
      "en",
      "命令超时（等待 30 秒），子进程已取消（输出：partial line）",
      "Command timed out (after 30s); the subprocess was canceled. (output: partial line)",
    ],
    [
      "zh-CN",
      "The file authorization configuration needs repair:   Paused",
      "文件授权配置需要修复：已暂停",
    ],
    ["en", "The local API is healthy; the tunnel is unavailable: boom", "The local API is running, but the tunnel is unavailable: boom"],
    ["en", "本地 API 正常；隧道不可用：boom", "The local API is running, but the tunnel is unavailable: boom"],
    [
      "ko",
      "Skipped stale or invalid authorized folder C:\\Work (work): gone; remaining permissions stay active — repair and save on the File Access page",
      "오래되었거나 잘못된 승인 폴더 C:\\Work(work)를 건너뛰었습니다: gone. 나머지 권한은 계속 유효합니다 — 파일 접근 페이지에서 복구하고 저장하세요",
    ],
    ["en", "切换失败：Tailnet 尚未启用 Serve，请先在浏览器打开链接完成授权后重试：https://x；原连接已恢复",
      "Switch failed: Serve is not enabled on this tailnet; open this link in your browser to authorize it, then retry: https://x. Previous connection restored."],
    // The health check's note, written while the window was in another language.
    [
      "ja",
      "The local API health check did not pass (timeout after 5000ms at stage=read (path=/agent/v1/health, received=0B)); the listener stays open and is checked again in 30 s (at 14:03:20)",
      "ローカル API のヘルスチェックに合格しませんでした（timeout after 5000ms at stage=read (path=/agent/v1/health, received=0B)）。リスナーは開いたままにし、30 秒後（14:03:20）に再確認します",
    ],
    [
      "en",
      "本地 API 健康检查未通过（stage=status unexpected HTTP status \"HTTP/1.1 500\" (path=/agent/v1/health)）；监听器保持开启，将在 15 秒后（09:00:15）重新检查",
      "The local API health check did not pass (stage=status unexpected HTTP status \"HTTP/1.1 500\" (path=/agent/v1/health)); the listener stays open and is checked again in 15 s (at 09:00:15)",
    ],
    ["en", "something the page does not know", "something the page does not know"],
  ] as const)("%s: %s", (language, message, expected) => {
    expect(diagnose(language, message)).toBe(expected);
  });

  it("maps a text shared by several keys to the first key that has it", () => {
    const shared = Object.entries(TABLES.en).filter(([, v]) => v === "Revoke").map(([k]) => k);
    expect(diagnose("ko", "Revoke")).toBe(TABLES.ko[shared[0]]);
  });
});

// Every text the page asks for is a key of all three tables, with the same places.
describe("tables", () => {
  const sources: string[] = [];
  const walk = (dir: string) => {
    for (const f of readdirSync(dir)) {
      const p = join(dir, f);
      if (statSync(p).isDirectory()) walk(p);
      else if (/\.tsx?$/.test(p) && !p.includes("i18n")) sources.push(readFileSync(p, "utf8"));
    }
  };
  walk(join(__dirname, "../src"));
  const used = new Set<string>();
  for (const s of sources) for (const m of s.matchAll(/\bt\(\s*"((?:[^"\\]|\\.)*)"/g)) used.add(JSON.parse(`"${m[1]}"`));
  // A key with its meaning is looked up wherever it is written (labels in
  // lists too, not only inside t(...)).
  for (const s of sources) for (const m of s.matchAll(/"([^"\\]*\|[a-z]+)"/g)) if (/[\u3000-\u9fff]/.test(m[1])) used.add(m[1]);

  it("hold every key the page looks up", () => {
    const missing = [...used].filter((k) => !Object.hasOwn(TABLES.en, k));
    expect(missing).toEqual([]);
  });

  it("hold the same keys, each translation with exactly its key's places", () => {
    const places = (text: string) => [...text.matchAll(/\{(\d+)\}/g)].map((m) => m[1]).sort().join(",");
    for (const table of [TABLES.ja, TABLES.ko]) expect(Object.keys(table)).toEqual(Object.keys(TABLES.en));
    const wrong = Object.keys(TABLES.en).filter(
      (k) => [TABLES.en[k], TABLES.ja[k], TABLES.ko[k]].some((v) => !v || places(v) !== places(k) || v.includes("<")),
    );
    expect(wrong).toEqual([]);
  });

  // A wording that means a state and an action (or a right and an amount)
  // in another language gets one key per meaning; the bare wording must
  // never come back as a key, or one meaning shows the other's text.
  it("key a wording with two meanings only by its meaning", () => {
    const keys = Object.keys(TABLES.en);
    const meant = new Set(keys.filter((k) => k.includes("|")).map((k) => k.slice(0, k.lastIndexOf("|"))));
    for (const known of ["关闭", "写入"]) expect(meant).toContain(known);
    expect(keys.filter((k) => meant.has(k))).toEqual([]);
  });
});

describe("a wording's meanings", () => {
  it.each([
    ["en", "关闭|action", "Close"],
    ["en", "关闭|state", "Off"],
    ["ja", "关闭|state", "オフ"],
    ["ko", "关闭|state", "꺼짐"],
    ["en", "写入|scope", "Write"],
    ["en", "写入|figure", "Written"],
    ["zh-CN", "关闭|state", "关闭"],
    ["zh-CN", "写入|scope", "写入"],
    // A key the tables lack shows its wording, never the meaning.
    ["en", "未知|state", "未知"],
  ] as const)("%s %s", (language, key, expected) => {
    expect(translate(language, key)).toBe(expected);
  });
});
