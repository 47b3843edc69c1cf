// The About page against the real program and a loopback HTTPS release
// host with a certificate authority made for the run: a manual check finds
// the newer release, the page shows it with this copy's install state, the
// change log opens from the built-in text, fetched once the host has it.
//
//   node tests/e2e/about.e2e.mjs <program> <output folder>
import { join } from "node:path";
import { freshHome, invoke, launchBrowser, openPage, releaseHost, reporter, runSteps, startProgram, until } from "./support.mjs";

const [program, outDir] = process.argv.slice(2);
const r = reporter();
const cleanups = [];

const browser = await launchBrowser();
await runSteps({ r, browser, cleanups }, async () => {
  const { answers, env } = await releaseHost(cleanups);

  const h = freshHome({ "desktop-state.json": { schema_version: 1, language: "en" } });
  cleanups.push(h.remove);
  const app = startProgram(program, h.home, ["--profile", "dev"], env);
  cleanups.push(() => app.stop());
  const page = await openPage(browser, h.home);

  const before = await invoke(page, "get_update_state", { consumePrompt: false });
  r.check(before.ok && before.v.result === null && before.v.open_prompt === false, "no status before the first check");

  await page.getByTestId("tab-about").click();
  const about = page.getByTestId("about-page");
  await about.waitFor();
  r.check((await page.getByTestId("about-version").textContent()) === "Version v0.6.4", "the page names the running version");
  await page.getByTestId("about-check").click();
  await page.getByTestId("about-new-version").waitFor();
  r.check((await page.getByTestId("about-new-version").textContent()) === "New version v0.7.0 available", "a manual check shows the newer release");
  const line = await page.getByTestId("about-update-status").textContent();
  r.check(line === "Development mode does not run production installer updates.", `the status line follows the install kind (${line})`);
  r.check((await page.getByTestId("about-download").count()) === 1, "a copy that cannot install in place offers the download");
  const after = await invoke(page, "get_update_state", { consumePrompt: true });
  r.check(after.ok && after.v.result?.version === "0.7.0" && after.v.result?.install_kind === "development", "the back end keeps the found release");
  await page.screenshot({ path: join(outDir, "about-update.png") });

  // The change log: built in first, the host's copy replaces it.
  answers.set("/raw/CHANGELOG.en.md", { status: 200, body: "# Changelog\n\n## [v0.7.0] - 2026-12-30\n\n### Added\n- Fetched from the host\n" });
  await page.getByTestId("about-changelog").click();
  const dialog = page.getByTestId("changelog-dialog");
  await dialog.waitFor();
  await until("the fetched change log", async () => (await dialog.textContent()).includes("Fetched from the host"));
  r.check((await dialog.getByTestId("changelog-entry").count()) === 1, "the fetched change log replaces the built-in one");
  const fetched = await invoke(page, "get_bundled_changelog", { language: "en" });
  r.check(fetched.ok && fetched.v.source === "remote", "the fetched text is kept for the run");
  const ja = await invoke(page, "get_bundled_changelog", { language: { ja: null } });
  r.check(ja.ok && ja.v.source === "bundled" && ja.v.markdown.includes("## [v0.6.4]"), "other languages keep their built-in text");
  const bad = await invoke(page, "get_bundled_changelog", { language: "zh-cn" });
  r.check(!bad.ok, "a language word in the wrong case is refused");
  await page.screenshot({ path: join(outDir, "about-changelog.png") });
  r.check(page.consoleErrors.length === 0, `no console errors (${page.consoleErrors.join(" | ")})`);
});
