// The console PIN (digest, check, lock-out) and the desktop's PIN, note and
// device operations on a runtime over a temporary data folder.
#include <gtest/gtest.h>

#include "core/console/desktop_ops.h"
#include "core/console/pairing.h"
#include "core/console/pin.h"
#include "core/base/language.h"
#include "core/console/approval_runtime.h"
#include "support/scoped_env.h"

namespace qv::test {
namespace {

using console::PinCheck;

// Each test gets its own folder and runtime, so PINs, failure counts and devices never carry over.
// home must stay declared before runtime: the runtime's initializer builds its store path from it.
class ConsolePin : public ::testing::Test {
 protected:
  TempDir home;
  console::RemoteApprovalRuntime runtime{home / "remote-approval.json", {}, console::ApprovalClock::now(),
                                         RemoteApprovalMode::remote_preferred, true};
  // Counts listener calls. Tests compare it with a value saved just before the step, so earlier
  // notifications do not matter.
  int changes = 0;
  void SetUp() override {
    // The tests compare error texts with English literals, so the language is fixed first.
    set_ui_language(Language::en);
    runtime.install_change_listener([this] { ++changes; });
  }
};

TEST_F(ConsolePin, DigestIsIteratedOverSaltAndTrimmedPin) {
  const std::array<std::uint8_t, 16> salt{1, 2, 3};
  const auto a = console::hash_console_pin(salt, "2468");
  EXPECT_EQ(a.hex.size(), 64u);
  EXPECT_EQ(console::hash_console_pin(salt, "  2468\t").hex, a.hex);
  std::array<std::uint8_t, 16> other = salt;
  // Only the last salt byte changes, which shows that the whole salt enters the digest and not
  // just its first bytes.
  other[15] = 9;
  EXPECT_NE(console::hash_console_pin(other, "2468").hex, a.hex);
}

TEST_F(ConsolePin, FiveWrongPinsLockForFiveMinutes) {
  EXPECT_EQ(console::verify_console_pin(runtime, std::nullopt), PinCheck::passed);  // no PIN set
  ASSERT_TRUE(console::set_remote_approval_pin(runtime, nullptr, " 2468 ").has_value());
  EXPECT_EQ(console::verify_console_pin(runtime, std::nullopt), PinCheck::required);
  EXPECT_EQ(console::verify_console_pin(runtime, "   "), PinCheck::required);
  EXPECT_EQ(console::verify_console_pin(runtime, " 2468 "), PinCheck::passed);
  // Four wrong PINs answer invalid; the fifth itself answers locked and calls the listener exactly
  // once.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(console::verify_console_pin(runtime, "0000"), PinCheck::invalid) << i;
  const int before = changes;
  EXPECT_EQ(console::verify_console_pin(runtime, "0000"), PinCheck::locked);
  EXPECT_EQ(changes, before + 1);
  // The lock is looked at before the PIN: even the right one is refused, and a missing one answers
  // locked instead of required.
  EXPECT_EQ(console::verify_console_pin(runtime, "2468"), PinCheck::locked);
  EXPECT_EQ(console::verify_console_pin(runtime, std::nullopt), PinCheck::locked);
  // After the lock-out the count starts again.
  runtime.lockouts.pin.locked_until = console::ApprovalClock::now() - std::chrono::seconds(1);
  // With the deadline moved into the past, this wrong PIN counts as the first failure, not the
  // sixth.
  EXPECT_EQ(console::verify_console_pin(runtime, "0000"), PinCheck::invalid);
  EXPECT_EQ(runtime.lockouts.pin.failures, 1u);
  // A new PIN resets the count; clearing it lets anything pass.
  ASSERT_TRUE(console::set_remote_approval_pin(runtime, nullptr, "13579").has_value());
  EXPECT_EQ(runtime.lockouts.pin.failures, 0u);
  ASSERT_TRUE(console::clear_remote_approval_pin(runtime, nullptr).has_value());
  EXPECT_EQ(console::verify_console_pin(runtime, "wrong"), PinCheck::passed);
  // With no PIN and no devices left, no store file may remain in the folder.
  EXPECT_FALSE(std::filesystem::exists(home / "remote-approval.json"));
}

TEST_F(ConsolePin, PinAndNoteRules) {
  // Length is counted in characters after trimming: " 123 " has five but trims to three and is
  // refused, while four Chinese characters (12 bytes) pass. 32 is the upper limit, and a tab
  // inside the PIN is refused whatever the length.
  const struct {
    std::string pin;
    bool ok;
  } pins[] = {{" 123 ", false}, {std::string(32, '7'), true}, {std::string(33, '7'), false}, {"12\t34", false},
              {"密码一二", true}};
  for (const auto& c : pins) EXPECT_EQ(console::set_remote_approval_pin(runtime, nullptr, c.pin).has_value(), c.ok) << c.pin;

  RemoteApprovalDeviceRecord d;
  d.id = "rad_aaaaaaaaaaaa";
  d.label = "Phone";
  d.session_salt = std::string(32, '0');
  d.session_hash = std::string(64, '0');
  d.created_at = "2026-01-01T00:00:00+00:00";
  // Goes straight into the store, so the note rules can be tested without pairing a device.
  runtime.store.devices.push_back(d);
  // An unknown device id is a normal false result; errors are kept for refused input.
  EXPECT_EQ(console::update_remote_approval_device_note(runtime, nullptr, "rad_none", "x", std::nullopt).value(), false);
  // The icon word is trimmed and lowercased before it is stored: " Phone " becomes "phone".
  EXPECT_EQ(console::update_remote_approval_device_note(runtime, nullptr, d.id, "Desk", " Phone ").value(), true);
  EXPECT_EQ(runtime.store.devices[0].icon, std::optional<std::string>("phone"));
  // An absent icon keeps it; an empty one removes it; another word is refused.
  EXPECT_TRUE(console::update_remote_approval_device_note(runtime, nullptr, d.id, "Desk", std::nullopt).value());
  EXPECT_EQ(runtime.store.devices[0].icon, std::optional<std::string>("phone"));
  EXPECT_EQ(console::update_remote_approval_device_note(runtime, nullptr, d.id, "Desk", "tablet").error(),
            "Unsupported device icon type");
  EXPECT_TRUE(console::update_remote_approval_device_note(runtime, nullptr, d.id, "Desk", "").value());
  EXPECT_FALSE(runtime.store.devices[0].icon.has_value());
  EXPECT_EQ(console::update_remote_approval_device_note(runtime, nullptr, d.id, std::string(33, 'n'), "").error(),
            "The device note cannot exceed 32 characters");

  // The result is the number of devices removed, so a second call answers 0 and not an error.
  EXPECT_EQ(console::revoke_all_remote_approval_devices(runtime, nullptr).value(), 1u);
  EXPECT_EQ(console::revoke_all_remote_approval_devices(runtime, nullptr).value(), 0u);
}

TEST_F(ConsolePin, PairingCodes) {
  const std::array<std::uint8_t, 12> bytes{0, 1, 31, 32, 255, 8, 9, 10, 11, 12, 13, 14};
  // Each byte picks one of 32 characters by its remainder: 32 wraps to 0 and gives 2 again, 255
  // wraps to 31 and gives Z.
  EXPECT_EQ(console::pairing_code_from_bytes(bytes), "23Z2-ZABC-DEFG");
  EXPECT_EQ(console::normalize_pairing_code(" 23z2 zabc-defg!"), "23Z2ZABCDEFG");

  const int before = changes;
  console::cancel_remote_pairing_code(runtime);  // nothing pending: no listener call
  EXPECT_EQ(changes, before);
  auto code = console::create_remote_pairing_code(runtime, nullptr, std::string(32, 'x'));
  ASSERT_TRUE(code.has_value());
  // Twelve code characters plus two hyphens.
  EXPECT_EQ(code->code.size(), 14u);
  EXPECT_EQ(code->code.find_first_of("01IO"), std::string::npos);
  EXPECT_FALSE(console::create_remote_pairing_code(runtime, nullptr, std::string(33, 'x')).has_value());
  console::cancel_remote_pairing_code(runtime);
  EXPECT_FALSE(runtime.pairing.has_value());
  // One call for the creation and one for the cancellation; the refused 33-character name adds
  // none.
  EXPECT_EQ(changes, before + 2);
  runtime.enabled = false;
  EXPECT_EQ(console::create_remote_pairing_code(runtime, nullptr, "").error(), "Enable cross-device remote approval first");
}

}  // namespace
}  // namespace qv::test
