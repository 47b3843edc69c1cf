// The window at its default size: the floating update notice covers none of
// the controls that sit near the bottom right of the pages (File Access's
// remote approval card, a token's switch, the legacy interface's switch);
// axe finds no critical or serious fault on any page in any of the four
// languages, each of which is screenshotted; at a 390x844 phone viewport no
// page is wider than the screen and nothing runs past the sides of its
// scroll area, each screenshotted too.
//
//   node tests/e2e/default-size.e2e.mjs <program> <output folder>
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import AxeBuilder from "@axe-core/playwright";
import {
  DEFAULT_WINDOW,
  developmentHome,
  invoke,
  launchBrowser,
  openPage,
  releaseHost,
  reporter,
  standInDialogs,
  runSteps,
  startProgram,
  uncoveredAtBottom,
  until,
} from "./support.mjs";

const [program, outDir] = process.argv.slice(2);
const r = reporter();
const browser = await launchBrowser();
const cleanups = [];

const PAGES = ["overview", "connection", "roots", "logs", "settings", "about"];
const LANGUAGES = ["zh-CN", "en", "ja", "ko"];
const PHONE = { width: 390, height: 844 };

async function tab(page, key) {
  await page.getByTestId(`tab-${key}`).click();
  await page.getByTestId(`${key}-page`).waitFor();
}

// Opens a tab and waits until its panel shows and its module has drawn.
async function shown(page, key) {
  await page.getByTestId(`tab-${key}`).click();
  const panel = page.locator(`[data-page="${key}"]`);
  await panel.waitFor();
  await until(`the ${key} page drawn`, async () => (await panel.getByTestId("loading").count()) === 0 && (await panel.innerText()).trim() !== "");
}
const snapshot = (page) => invoke(page, "get_snapshot", {}).then((a) => a.v);

// The elements of the page's scroll area that reach past its sides, which
// the area would hide or scroll sideways (the document stays as wide as the
// screen). An element inside a box that clips or scrolls on its own counts
// only through that box.
function overflowingTheArea(page) {
  return page.getByTestId("page-area").evaluate((area) => {
    const box = area.getBoundingClientRect();
    const left = box.left + area.clientLeft;
    const right = left + area.clientWidth;
    const clippedBelowArea = (el) => {
      for (let p = el.parentElement; p && p !== area; p = p.parentElement) {
        if (getComputedStyle(p).overflowX !== "visible") return true;
      }
      return false;
    };
    const name = (el) => {
      const id = el.getAttribute("data-testid");
      return `${el.tagName.toLowerCase()}${id ? `[data-testid=${id}]` : ""}.${[...el.classList].slice(0, 4).join(".")}`;
    };
    const out = [];
    for (const el of area.querySelectorAll("*")) {
      const b = el.getBoundingClientRect();
      if (b.width === 0 || b.height === 0 || clippedBelowArea(el)) continue;
      if (b.right > right + 0.5 || b.left < left - 0.5) out.push(`${name(el)} ${Math.round(b.left)}..${Math.round(b.right)} px`);
    }
    return out.slice(0, 5);
  });
}

await runSteps({ r, browser, cleanups }, async () => {
  const host = await releaseHost(cleanups);
  const h = await developmentHome();
  cleanups.push(h.remove);
  const folder = join(h.data, "projects");
  mkdirSync(folder);
  const app = startProgram(program, h.home, ["--profile", "dev"], host.env);
  cleanups.push(() => app.stop());
  const page = await openPage(browser, h.home, DEFAULT_WINDOW);
  await standInDialogs(page, folder);

  // A folder, a token, command execution and remote approval: the controls
  // named below exist only then.
  await tab(page, "roots");
  await page.getByTestId("add-directory").click();
  await page.getByTestId("folder-list").getByText(folder).waitFor();
  await page.getByTestId("save-permissions").click();
  await until("the saved policy", async () => Object.values((await snapshot(page)).file_access?.roots ?? {}).includes(folder));
  await tab(page, "connection");
  await page.getByTestId("new-token").first().click();
  await page.getByTestId("token-save").click();
  await page.getByTestId("token-secret-dialog").getByRole("button", { name: "I've saved it" }).click();
  await page.getByTestId("token-secret-dialog").waitFor({ state: "detached" });
  r.check((await invoke(page, "set_exec_enabled", { enabled: true })).ok, "command execution is on");
  r.check((await invoke(page, "set_remote_approval_config", { enabled: true, mode: "remote_preferred" })).ok, "remote approval is on");
  // The approval address is shown once the local service runs.
  await invoke(page, "toggle_connection", { enable: true });
  await until("the local service", async () => (await snapshot(page)).status?.api_up === true, 20000);

  // The release host offers a newer version; the notice shows off the About page.
  await tab(page, "about");
  await page.getByTestId("about-check").click();
  await page.getByTestId("about-new-version").waitFor();
  await tab(page, "roots");
  const notice = page.getByTestId("update-notice");
  await notice.waitFor();
  await page.screenshot({ path: join(outDir, "default-size-update-notice.png") });

  // Toasts are passing; the check is about the notice.
  await until("the toasts gone", async () => (await page.locator("[data-sonner-toast]").count()) === 0, 20000);
  const controls = [
    ["roots", "Add Device", page.getByTestId("add-device")],
    ["roots", "Refresh device list", page.getByRole("button", { name: "Refresh device list" })],
    ["roots", "Copy remote approval URL", page.getByRole("button", { name: "Copy remote approval URL" })],
    ["connection", "a token's switch", page.getByTestId("token-row").first().getByRole("switch")],
    ["settings", "the legacy interface's switch", page.getByRole("switch", { name: "Legacy /api interface" })],
  ];
  for (const [key, name, control] of controls) {
    await tab(page, key);
    await control.waitFor();
    r.check(await notice.isVisible(), `the update notice shows on ${key}`);
    r.check(await uncoveredAtBottom(control), `the update notice leaves "${name}" on ${key} uncovered`);
  }

  // A dialog opened from the keyboard and closed by Escape gives the focus back.
  await tab(page, "connection");
  const opener = page.getByTestId("new-token").first();
  await opener.focus();
  await page.keyboard.press("Enter");
  await page.getByTestId("token-editor").waitFor();
  await page.keyboard.press("Escape");
  await page.getByTestId("token-editor").waitFor({ state: "detached" });
  // The dialog hands the focus back in a task after it is gone, not with its removal.
  const focusBack = await until("the focus back on the opener", () => opener.evaluate((el) => document.activeElement === el), 5000).catch(() => false);
  r.check(focusBack, "Escape gives the focus back to the button that opened the dialog");

  // Every page in every language: no critical or serious accessibility fault.
  for (const language of LANGUAGES) {
    r.check((await invoke(page, "set_language", { language })).ok, `the language is ${language}`);
    await until(`the page in ${language}`, async () => (await page.evaluate(() => document.documentElement.lang)) === language);
    for (const key of PAGES) {
      await shown(page, key);
      const { violations } = await new AxeBuilder({ page }).analyze();
      const grave = violations.filter((v) => v.impact === "critical" || v.impact === "serious");
      r.check(grave.length === 0, `${language} ${key}: no critical or serious accessibility fault (${grave.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(" ")).slice(0, 3).join(", ")}`).join("; ")})`);
      await page.screenshot({ path: join(outDir, `page-${key}-${language}.png`) });
    }
    await page.setViewportSize(PHONE);
    for (const key of PAGES) {
      await shown(page, key);
      const width = await page.evaluate(() => document.documentElement.scrollWidth);
      r.check(width <= PHONE.width, `${language} ${key}: the page fits a ${PHONE.width} px phone (${width} px)`);
      const over = await overflowingTheArea(page);
      r.check(over.length === 0, `${language} ${key}: nothing runs past the sides of the page's scroll area (${over.join("; ")})`);
      await page.screenshot({ path: join(outDir, `page-${key}-${language}-phone.png`) });
    }
    await page.setViewportSize(DEFAULT_WINDOW);
  }
  r.check(page.consoleErrors.length === 0, `no console errors (${page.consoleErrors.join(" | ")})`);
});
