/*
 * Checks the long text and the short kind of each approval actor, and the parsing and naming of
 * decision words. Every actor row goes through both formatting functions, so a change to one form
 * cannot slip past the other.
 */
#include "core/exec/approval_actor.h"

#include <gtest/gtest.h>

using namespace qv::exec;

namespace qv {
namespace {

// In the dev4 row the cut at 32 characters leaves 31 x and a blank; trimming then drops the blank,
// so trimming before the cut alone would not do.
TEST(ApprovalActor, ActorTextsAndKinds) {
  struct Case {
    ApprovalActor actor;
    std::string text;
    std::string kind;
  } cases[] = {
      {DesktopActor{}, "desktop:local", "desktop"},
      {RemoteWebActor{"dev1", "  Phone  "}, "remote_web:Phone (dev1)", "remote_web"},
      // Control characters (C0, DEL, C1) vanish; nothing left names only the device.
      {RemoteWebActor{"dev2", "\x01\x1f\x7f\xc2\x85"}, "remote_web:dev2", "remote_web"},
      {RemoteWebActor{"dev3", "a\tb\nc"}, "remote_web:abc (dev3)", "remote_web"},
      // At most 32 characters (not bytes) are kept, then trimmed.
      {RemoteWebActor{"dev4", std::string(31, 'x') + " \u624b\u673a"}, "remote_web:" + std::string(31, 'x') + " (dev4)",
       "remote_web"},
      {RemoteWebActor{"dev5", "\u624b\u673a"}, "remote_web:\u624b\u673a (dev5)", "remote_web"},
      {GrantActor{"tmg_1", TimedGrantTier::full}, "timed_grant:full:tmg_1", "timed_grant"},
      {GrantActor{"tmg_2", TimedGrantTier::sandbox}, "timed_grant:sandbox:tmg_2", "timed_grant"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_approval_actor(c.actor), c.text);
    EXPECT_EQ(approval_actor_kind(c.actor), c.kind);
  }
}

TEST(ApprovalActor, DecisionWordsAreExact) {
  EXPECT_EQ(parse_approval_decision("allow_session"), ApprovalDecision::allow_session);
  EXPECT_EQ(approval_decision_name(ApprovalDecision::deny), "deny");
  // Neither case nor a shortened word is forgiven, and the error quotes the input unchanged.
  for (std::string_view bad : {"Deny", "allow", ""}) {
    auto r = parse_approval_decision(bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "unknown variant `" + std::string(bad) + "`, expected one of `allow_once`, `allow_session`, `deny`");
  }
}

}  // namespace
}  // namespace qv
