// Files as earlier versions wrote them (array forms, nulls, former key
// names, retired values, fewer keys, a byte-order mark) still read to the
// record they hold. A field moved in a table, or a former name dropped,
// fails here.
#include <gtest/gtest.h>

#include "core/files/components.h"
#include "core/stores/access_settings.h"
#include "core/stores/agent_token_store.h"
#include "core/stores/approval_store.h"
#include "core/stores/bridge_config.h"
#include "core/stores/desktop_state.h"
#include "support/golden.h"

using namespace qv::stores;

namespace qv {
namespace {

// Names are relative to the older golden folder, so each test passes the bare file name.
std::string older(const std::string& name) { return test::read_golden("stores/older/" + name); }

TEST(OlderStoreFiles, AgentTokens) {
  auto tokens = parse_agent_token_store(older("agent-tokens.json"));
  ASSERT_TRUE(tokens) << tokens.error();
  AgentTokenRecord a;
  a.id = "tok_Old000000001";
  a.note = "desk";
  a.token_hash = std::string(64, 'c');
  a.token_hint = "vlk_AbCd…wxyz";
  a.scopes = {true, true, false, false};
  a.created_at = "2025-06-01T00:00:00+00:00";
  // The digest is the decoded form of the hash text: each pair "cc" is one byte 0xcc, so 64 digits
  // fill 32 bytes. Both forms have to be set for the records to compare equal.
  a.token_digest.fill(0xcc);
  AgentTokenRecord b;
  b.id = "legacy-default";
  b.token_hash = std::string(64, 'd');
  b.token_hint = "vlk_1234…5678";
  b.enabled = false;
  b.scopes = {false, true, true, false};
  b.roots = std::set<std::string>{"docs", "docs-b"};
  b.created_at = "2025-01-01T00:00:00+00:00";
  b.token_digest.fill(0xdd);
  EXPECT_EQ(*tokens, (std::vector{a, b}));
}

TEST(OlderStoreFiles, FileAccessWithTheFormerKeyName) {
  const std::string text = older("file-access.json");
  auto s = parse_access_settings(text);
  ASSERT_TRUE(s) << s.error();
  AccessSettings expected;
  expected.policy.roots = {{"docs", files::path_from_text("/home/u/Documents")}};
  expected.policy.search = AccessMode::folders;
  expected.policy.read = AccessMode::folders;
  expected.preserve_legacy_read_only = true;
  EXPECT_EQ(*s, expected);
  // Rewritten under the current name; keys the record does not know stay.
  const std::string written = serialize_access_settings(*s, text);
  // The opening quote in the needle matters. Without it the search would also hit the current key,
  // whose name ends in the same words.
  EXPECT_EQ(written.find("\"legacy_read_only\""), std::string::npos) << written;
  EXPECT_NE(written.find("\"preserve_legacy_read_only\": true"), std::string::npos) << written;
  // This key has no place in the record; it survives only because the stored text is passed as the
  // second argument.
  EXPECT_NE(written.find("\"window\""), std::string::npos) << written;
}

TEST(OlderStoreFiles, RemoteApprovalInTheArrayForm) {
  auto s = parse_remote_approval_store(older("remote-approval.json"));
  ASSERT_TRUE(s) << s.error();
  RemoteApprovalDeviceRecord d;
  d.id = "rad_Old000000001";
  d.label = "Phone";
  d.session_salt = std::string(32, '3');
  d.session_hash = std::string(64, '4');
  d.created_at = "2025-06-01T00:00:00+00:00";
  d.session_salt_bytes.fill(0x33);
  d.session_digest.fill(0x44);
  // The two empty braces start the decoded arrays at zero, and the fills below set them to the
  // bytes that the hex text spells, "55" to 0x55 and "66" to 0x66.
  PinRecord pin{std::string(32, '5'), std::string(64, '6'), "2025-05-01T00:00:00+00:00", {}, {}};
  pin.salt_bytes.fill(0x55);
  pin.digest.fill(0x66);
  EXPECT_EQ(*s, (RemoteApprovalStore{pin, {d}}));
}

TEST(OlderStoreFiles, DesktopStateWithFewerKeysAndTheRetiredQuickTunnel) {
  // English is only the fallback here. The file names its own language, and the expected zh_cn
  // shows that the stored value wins over the argument.
  auto r = parse_desktop_state(older("desktop-state.json"), Language::en);
  ASSERT_TRUE(r) << r.error();
  // Starting from the defaults means that each key the file lacks must read as its default; just
  // the fields set below may differ.
  DesktopState expected = default_desktop_state(Language::en);
  expected.desired_enabled = true;
  expected.provider = {TunnelProvider::tailscale, "", "", 443};
  expected.start_minimized = true;
  expected.close_to_tray = false;
  expected.language = Language::zh_cn;
  expected.device_name = "workstation";
  EXPECT_EQ(r->state, expected);
  // The flag sits beside the state in the result, so the comparison above does not cover it.
  EXPECT_FALSE(r->has_legacy_api_key);
}

TEST(OlderStoreFiles, ConfigWithoutTheExecKeys) {
  auto c = parse_bridge_config(older("config.json"));
  ASSERT_TRUE(c) << c.error().message;
  // One comparison of the whole record also catches a stray value in a field that the file leaves
  // out.
  EXPECT_EQ(*c, (BridgeConfig{18790, 8, std::nullopt, true, {{"docs", "/home/u/Documents"}}}));
}

}  // namespace
}  // namespace qv
