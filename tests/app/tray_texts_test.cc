/*
 * Fills TrayInputs by hand and compares the strings that tray_texts makes of them, with no
 * controller or real tray involved. Within a test the same inputs are changed step by step, so a
 * field set earlier still counts in later checks until it is reset.
 */
#include "app/tray/tray_texts.h"

#include <gtest/gtest.h>

namespace qv::app {
namespace {

TEST(TrayTexts, TooltipLinesInOrder) {
  TrayInputs in;
  in.health = "Up";
  in.enabled = true;
  in.pending_approvals = 3;
  in.switch_pending = true;
  // One "full" grant is enough for the high-risk wording, but the count covers both grants, hence
  // 2 tokens and not 1.
  in.grant_tiers = {"sandbox", "full"};
  auto t = tray_texts(in);
  EXPECT_EQ(t.tooltip,
            "Quorvane · Connection configured\nPending approvals: 3\nPending connection switch confirmation\n"
            "⚠ High-risk full auto-approve active (2 tokens)");
  EXPECT_EQ(t.status, "Status: Connection configured");
  EXPECT_EQ(t.toggle, "Pause connection");
  EXPECT_FALSE(t.update);
}

TEST(TrayTexts, GrantsNewVersionAndNote) {
  TrayInputs in;
  in.grant_tiers = {"sandbox"};
  EXPECT_EQ(tray_texts(in).tooltip, "Quorvane · Unchecked\nSandbox timed auto-approve active");
  // The count appears from the second grant on; a single one is shown without it, as above.
  in.grant_tiers = {"sandbox", "sandbox"};
  EXPECT_EQ(tray_texts(in).tooltip, "Quorvane · Unchecked\nSandbox timed auto-approve active (2 tokens)");
  in.grant_tiers = {};
  in.new_version = "0.7.0";
  auto t = tray_texts(in);
  EXPECT_EQ(t.tooltip, "Quorvane · Unchecked\nNew version v0.7.0");
  EXPECT_EQ(t.update, "New version v0.7.0");
  // Only in zh-CN does the note close the tooltip, even when empty.
  in.language = Language::zh_cn;
  // With the version gone and no grants left, only the note can follow the first line. Its empty
  // text still adds the line break.
  in.new_version.reset();
  EXPECT_EQ(tray_texts(in).tooltip, "Quorvane · 未检查\n");
  in.note = "本地 API 正常";
  EXPECT_EQ(tray_texts(in).tooltip, "Quorvane · 未检查\n本地 API 正常");
}

TEST(TrayTexts, ToggleFollowsHealthAndEnabled) {
  // Only the two passing states, Starting and Stopping, disable the toggle; even "Unknown" and
  // "Conflict" leave it usable.
  const std::pair<const char*, bool> cases[] = {{"Up", true},      {"Degraded", true}, {"Down", true},
                                                {"Paused", true},  {"Unknown", true},  {"Conflict", true},
                                                {"Starting", false}, {"Stopping", false}};
  for (const auto& [health, enabled] : cases) {
    TrayInputs in;
    in.health = health;
    EXPECT_EQ(tray_texts(in).toggle_enabled, enabled) << health;
  }
  // The toggle's label follows `enabled` alone: health stays "Stopping" while the label changes.
  TrayInputs in;
  in.health = "Stopping";
  in.enabled = true;
  EXPECT_EQ(tray_texts(in).toggle, "Pause connection");
  in.enabled = false;
  EXPECT_EQ(tray_texts(in).toggle, "Start connection");
  in.language = Language::ja;
  EXPECT_EQ(tray_texts(in).quit, "終了");
  // The status says paused although health is still "Stopping", because `enabled` is false.
  EXPECT_EQ(tray_texts(in).status, "状態：一時停止しています");
}

}  // namespace
}  // namespace qv::app
