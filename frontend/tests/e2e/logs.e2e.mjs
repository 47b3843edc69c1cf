// The Logs page after a change of language, against the real program:
// runtime lines written while the window was Chinese read in English once
// the user chose English, the rows of the list never overlap after a switch
// to Japanese, and axe finds no critical or serious fault on the page.
//
//   node tests/e2e/logs.e2e.mjs <program> <output folder>
import { join } from "node:path";
import AxeBuilder from "@axe-core/playwright";
import { DEFAULT_WINDOW, developmentHome, invoke, launchBrowser, openPage, reporter, runSteps, startProgram, until } from "./support.mjs";

const [program, outDir] = process.argv.slice(2);
const r = reporter();
const browser = await launchBrowser();
const cleanups = [];

async function tab(page, key) {
  await page.getByTestId(`tab-${key}`).click();
  await page.getByTestId(`${key}-page`).waitFor();
}
const snapshot = (page) => invoke(page, "get_snapshot", {}).then((a) => a.v);
const rowTexts = (page) => page.getByTestId("log-row").allInnerTexts();

// Pairs of drawn rows whose boxes overlap (beyond a pixel of rounding).
function overlappingRows(page) {
  return page.getByTestId("logs-rows").evaluate((list) => {
    const boxes = [...list.querySelectorAll('[data-testid="log-row"]')].map((row) => row.getBoundingClientRect()).sort((a, b) => a.top - b.top);
    const found = [];
    for (let i = 1; i < boxes.length; i++) if (boxes[i].top < boxes[i - 1].bottom - 1) found.push([i - 1, i, boxes[i - 1].bottom, boxes[i].top]);
    return found;
  });
}

async function setLanguage(page, language, tabText) {
  await tab(page, "settings");
  await page.getByTestId("language-select").selectOption(language);
  await until(`the page in ${language}`, async () => (await page.getByTestId("tab-overview").textContent()) === tabText);
}

await runSteps({ r, browser, cleanups }, async () => {
  const h = await developmentHome();
  cleanups.push(h.remove);
  const app = startProgram(program, h.home);
  cleanups.push(() => app.stop());
  const page = await openPage(browser, h.home, DEFAULT_WINDOW);

  // Lines written while the window is Chinese: command execution switched
  // on and off, a token created and updated.
  await setLanguage(page, "zh-CN", "概览");
  const saved = await invoke(page, "save_file_access", {
    policy: { mode: "folders", roots: { files: h.files }, search: "folders", read: "folders", write: "folders" },
    edit: { expected_mode: null, enable_all_operations: false },
  });
  if (!saved.ok) throw new Error(`save_file_access: ${saved.e}`);
  for (const enabled of [true, false]) {
    const done = await invoke(page, "set_exec_enabled", { enabled });
    if (!done.ok) throw new Error(`set_exec_enabled ${enabled}: ${done.e}`);
  }
  const made = await invoke(page, "create_agent_token", { draft: { note: "laptop", scopes: { search: true, read: true, write: false, exec: false }, roots: null } });
  if (!made.ok) throw new Error(`create_agent_token: ${made.e}`);
  const hint = made.v.token.token_hint;
  await tab(page, "logs");
  await page.getByTestId("logs-scope").selectOption("runtime");
  await until("the Chinese lines", async () => (await rowTexts(page)).some((t) => t.includes("命令执行已开启")), 20000);

  await setLanguage(page, "en", "Overview");
  await tab(page, "logs");
  const english = await until(
    "the lines in English",
    async () => {
      const rows = await rowTexts(page);
      return rows.some((t) => t.includes("Command execution is on")) ? rows : undefined;
    },
    20000,
  );
  const wanted = ["Command execution is on", "Command execution is off", hint];
  r.check(
    wanted.every((w) => english.some((t) => t.includes(w))),
    `the runtime lines written in Chinese read in English (${english.length} rows)`,
  );
  const stillChinese = english.filter((t) => /命令执行|令牌/.test(t));
  r.check(stillChinese.length === 0, `no line of the exec switch or the tokens stays Chinese (${stillChinese.join(" | ")})`);
  // The stored text stays for readers that know no other: the line's
  // message is the Chinese of the time of writing.
  const page1 = await invoke(page, "get_logs", { kind: "runtime", after: null });
  const on = page1.v.entries.map((e) => JSON.parse(e.text)).find((o) => o.texts?.en?.startsWith("Command execution is on"));
  r.check(on && on.message.startsWith("命令执行已开启") && on.texts.ja && on.texts.ko && on.texts["zh-CN"] === on.message,
    "the record keeps the message of the time and holds the four languages");
  await page.screenshot({ path: join(outDir, "page-logs-en-after-zh.png"), fullPage: true });

  // Many rows of differing heights, then a switch to Japanese from the
  // Settings page while the Logs page is kept hidden.
  await page.getByTestId("logs-scope").selectOption("all");
  for (let i = 0; i < 12; i++) await invoke(page, "set_exec_enabled", { enabled: i % 2 === 0 });
  await until("the new rows", async () => (await page.getByTestId("log-row").count()) >= 14, 20000);
  await setLanguage(page, "ja", "概要");
  await tab(page, "logs");
  await until("the rows in Japanese", async () => (await rowTexts(page)).some((t) => t.includes("コマンド実行")), 20000);
  // Measured once the page is drawn: no frame of waiting for a resize.
  const overlaps = await overlappingRows(page);
  r.check(overlaps.length === 0, `no two rows overlap right after the switch to Japanese (${JSON.stringify(overlaps)})`);
  await page.screenshot({ path: join(outDir, "page-logs-ja.png"), fullPage: true });
  const { violations } = await new AxeBuilder({ page }).analyze();
  const bad = violations.filter((v) => v.impact === "critical" || v.impact === "serious");
  r.check(bad.length === 0, `axe: no critical or serious violation on the Logs page in Japanese (${bad.map((v) => v.id).join(", ")})`);
  r.check((await snapshot(page)).desktop?.language === "ja", "the language is saved");
  r.check(page.consoleErrors.length === 0, `no console errors (${page.consoleErrors.join(" | ")})`);
});
