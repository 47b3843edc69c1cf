import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { App } from "../src/app";
import { collapsedText, entriesToShow, entryFromStatus, parseChangelog } from "../src/lib/changelog-model";
import { progressBarValue } from "../src/lib/use-updater";
import { progressText } from "../src/pages/update-parts";
import { translate } from "../src/lib/i18n";
import type { DesktopSnapshot } from "../src/lib/use-bridge";
import { fakeShell } from "./support/fake-shell";

afterEach(cleanup);

const LOG = [
  "# Changelog",
  "",
  "[links](CHANGELOG.md)",
  "## [Unreleased]",
  "- not yet out",
  "## [v0.7.0] - 2026-12-30",
  "### Added",
  "- **Signed** updates with `minisign` keys",
  "- Steps:",
  "  - download",
  "  - verify",
  "- [site](https://example.test) and [local](CHANGELOG.md) <b>raw</b>",
  "## [v0.6.4] — 2026-12-20",
  "- loose bullet",
  "plain line",
].join("\r\n");

describe("change-log model", () => {
  it("parses entries, skips unreleased ones and nests indented bullets", () => {
    const entries = parseChangelog(LOG);
    expect(entries.map((e) => [e.version, e.date])).toEqual([
      ["v0.7.0", "2026-12-30"],
      ["v0.6.4", "2026-12-20"],
    ]);
    const [added] = entries[0].sections;
    expect(added.title).toBe("Added");
    expect(added.items[1]).toEqual({ text: "Steps:", children: ["download", "verify"] });
    expect(collapsedText(added.items[1])).toBe("Steps");
    expect(entries[1].sections).toEqual([{ title: "", items: [{ text: "loose bullet", children: [] }, { text: "plain line", children: [] }] }]);
    for (const word of ["未发布", "미출시", "UNRELEASED"]) expect(parseChangelog(`## [${word}]\n- x\n## [1.0.0]\n- y`).map((e) => e.version)).toEqual(["1.0.0"]);
  });
  it("picks the release's entry, or builds one from the update status", () => {
    const entries = parseChangelog(LOG);
    expect(entriesToShow("release", entries, "0.7.0", null, null)[0].version).toBe("v0.7.0");
    expect(entriesToShow("release", entries, null, null, null)).toHaveLength(1);
    const built = entriesToShow("release", entries, "0.8.0", "### Fixed\n- a fix", "2027-01-05 8:05:00.0 +00:00:00")[0];
    expect(built).toEqual({ version: "v0.8.0", date: "2027-01-05", sections: [{ title: "Fixed", items: [{ text: "a fix", children: [] }] }] });
    expect(entryFromStatus("v0.8.0", "## [0.8.0] - 2027-01-02\n- x", "not a date").date).toBe("2027-01-02");
    expect(entryFromStatus("0.8.0", "  ", null).sections).toEqual([]);
  });
});

describe("progress text and bar", () => {
  const t = (key: string, ...args: unknown[]) => translate("en", key, ...args);
  it.each([
    ["downloading", { stage: "downloading", downloaded: 512, total: 2048 }, "Downloading update · 512 B / 2.0 KiB (25%)", 25],
    ["downloading", { stage: "downloading", downloaded: 3000, total: null }, "Downloading update · 2.9 KiB", 15],
    ["verifying", { stage: "verifying", downloaded: 10, total: 10 }, "Verifying update signature…", 100],
    ["installing", undefined, "Stopping services and restarting to install…", 100],
  ] as const)("%s %j", (phase, progress, text, bar) => {
    expect(progressText(t, phase, progress as never)).toBe(text);
    expect(progressBarValue(phase, progress as never)).toBe(bar);
  });
});

describe("About page", () => {
  const snapshot: DesktopSnapshot = {
    profile: "production",
    version: "0.6.4",
    connection_configured: true,
    access_configured: true,
    agent_ready: true,
    desktop: { language: "en", provider: { kind: "tailscale" } },
    file_access: { mode: "folders", roots: { work: "/w" }, search: "folders", read: "folders", write: "off" },
    agent_tokens: [],
    status: { health: "Paused" },
  };
  const status = (version: string | null, extra: Record<string, unknown> = {}) => ({
    configured: true,
    available: version !== null,
    current_version: "0.6.4",
    version,
    notes: null,
    date: null,
    can_install_in_app: false,
    install_kind: "portable",
    releases_url: "https://example.test/releases",
    message: version ? null : "You are on the latest version",
    ...extra,
  });

  it("sends one check for two requests, shows a found release and its install state", async () => {
    let answer!: (v: unknown) => void;
    const { shell, calls, emit } = fakeShell({
      "plugin:window|is_visible": () => true,
      get_snapshot: () => snapshot,
      get_update_state: () => ({ result: null, open_prompt: false }),
      check_updates: () => new Promise((resolve) => (answer = resolve)),
      install_update: () => new Promise(() => {}),
      get_bundled_changelog: () => ({ markdown: LOG, source: "bundled", synced_at: null, remote_url: "https://example.test/log" }),
      fetch_remote_changelog: () => Promise.reject("offline"),
    });
    render(<App shell={shell} />);
    fireEvent.mouseDown(await screen.findByTestId("tab-about"));
    const page = await screen.findByTestId("about-page");
    expect(within(page).getByTestId("about-version").textContent).toBe("Version v0.6.4");
    fireEvent.click(within(page).getByTestId("about-check"));
    expect(within(page).getByTestId("about-check").textContent).toContain("Checking…");
    fireEvent.click(within(page).getByTestId("about-check"));
    await act(async () => answer(status("0.7.0")));
    expect(calls.filter((c) => c.command === "check_updates")).toHaveLength(1);
    expect(await within(page).findByTestId("about-new-version")).toHaveProperty("textContent", "New version v0.7.0 available");
    expect(within(page).getByTestId("about-update-status").textContent).toContain("This is a portable build.");
    expect(screen.getByTestId("tab-about").getAttribute("title")).toBe("About · New version v0.7.0 available");
    expect(screen.getByTestId("about-update-dot")).toBeTruthy();

    // An in-app release pushed by the back end, then its installation.
    act(() => emit("update-status-changed", status("0.7.1", { can_install_in_app: true, install_kind: "nsis" })));
    expect(await within(page).findByText("Connection stays active during download and verification, then restarts automatically.")).toBeTruthy();
    fireEvent.click(within(page).getByRole("button", { name: "Update now" }));
    await waitFor(() => expect(calls.some((c) => c.command === "install_update")).toBe(true));
    act(() => emit("update-progress", { stage: "downloading", downloaded: 1024, total: 4096 }));
    expect(within(page).getByTestId("about-update-status").textContent).toBe("Downloading update · 1.0 KiB / 4.0 KiB (25%)");
    expect(within(page).getByTestId("update-progress-bar").getAttribute("aria-valuenow")).toBe("25");
    act(() => emit("update-progress", { stage: "verifying", downloaded: 4096, total: 4096 }));
    expect(within(page).getByTestId("about-update-status").textContent).toBe("Verifying update signature…");
    expect(within(page).getByRole("button", { name: "Updating…" })).toHaveProperty("disabled", true);
  });

  it("shows a failed manual check with Retry, and the change log with release notes offline", async () => {
    const { shell } = fakeShell({
      "plugin:window|is_visible": () => true,
      get_snapshot: () => snapshot,
      get_update_state: () => ({ result: null, open_prompt: false }),
      check_updates: () => Promise.reject("The update check failed; check the network connection and try again"),
      get_bundled_changelog: () => ({ markdown: LOG, source: "bundled", synced_at: null, remote_url: "https://example.test/log" }),
      fetch_remote_changelog: () => Promise.reject("offline"),
    });
    render(<App shell={shell} />);
    fireEvent.mouseDown(await screen.findByTestId("tab-about"));
    const page = await screen.findByTestId("about-page");
    fireEvent.click(within(page).getByTestId("about-check"));
    expect(await within(page).findByText("The update check failed; check the network connection and try again")).toBeTruthy();
    expect(within(page).getByRole("button", { name: "Retry" })).toBeTruthy();

    fireEvent.click(within(page).getByTestId("about-changelog"));
    const dialog = await screen.findByTestId("changelog-dialog");
    expect(await within(dialog).findByText("Offline — showing cached changelog")).toBeTruthy();
    expect(within(dialog).getAllByTestId("changelog-entry")).toHaveLength(2);
    // Collapsed: the colon goes and the children stay hidden.
    expect(within(dialog).getByText("Steps")).toBeTruthy();
    expect(within(dialog).queryByText("download")).toBeNull();
    fireEvent.click(within(dialog).getByRole("button", { name: "Show details" }));
    expect(within(dialog).getByText("download")).toBeTruthy();
    // Bold and code are drawn, raw HTML never, relative links as text only.
    expect(within(dialog).getByText("Signed").tagName).toBe("STRONG");
    expect(within(dialog).getByText("minisign").tagName).toBe("CODE");
    expect(dialog.querySelector("b")).toBeNull();
    expect([...dialog.querySelectorAll("a")].map((a) => [a.textContent, a.getAttribute("href")])).toEqual([["site", "https://example.test"]]);
    expect(dialog.textContent).toContain("and local raw");
  });
});
