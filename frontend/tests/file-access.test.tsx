import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { App } from "../src/app";
import type { DesktopSnapshot } from "../src/lib/use-bridge";
import { fakeShell } from "./support/fake-shell";

afterEach(cleanup);

const snapshot: DesktopSnapshot = {
  profile: "development",
  connection_configured: true,
  access_configured: true,
  agent_ready: true,
  agent_enabled: true,
  exec_supported: true,
  exec_enabled: false,
  sandbox_backend: "bubblewrap",
  desktop: { language: "en", provider: { kind: "tailscale" } },
  file_access: { mode: "folders", roots: { work: "/home/u/work", docs: "/home/u/docs" }, search: "folders", read: "folders", write: "folders" },
  missing_roots: ["docs"],
  agent_tokens: [],
  status: { health: "Paused" },
};

// A saved folder renamed away shows as missing on its own row, in every
// language, and says what to do; the folder still there shows nothing.
describe("a missing shared folder", () => {
  it.each([
    ["zh-CN", "文件夹不存在", "此文件夹已被移动、重命名或删除"],
    ["en", "Folder missing", "This folder was moved, renamed or deleted"],
    ["ja", "フォルダーが見つかりません", "このフォルダーは移動、名前の変更、または削除された"],
    ["ko", "폴더 없음", "이 폴더가 이동, 이름 변경 또는 삭제되어"],
  ] as const)("%s", async (language, badge, note) => {
    const { shell } = fakeShell({
      "plugin:window|is_visible": () => true,
      get_snapshot: () => ({ ...snapshot, desktop: { ...snapshot.desktop, language } }),
      list_authorized_roots: () => [],
    });
    render(<App shell={shell} />);
    fireEvent.mouseDown(await screen.findByTestId("tab-roots"));
    const list = await screen.findByTestId("folder-list");
    const rows = within(list).getAllByRole("listitem");
    const docs = rows.find((r) => r.textContent?.includes("/home/u/docs"))!;
    const work = rows.find((r) => r.textContent?.includes("/home/u/work"))!;
    expect(docs.getAttribute("data-missing")).toBe("true");
    expect(within(docs).getByText(badge)).toBeTruthy();
    const described = document.getElementById(docs.getAttribute("aria-describedby")!);
    expect(described?.textContent).toContain(note);
    expect(work.getAttribute("data-missing")).toBeNull();
    expect(work.textContent).not.toContain(badge);
  });
});
