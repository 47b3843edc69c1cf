/*
 * Runs the startup reading against a home folder inside a temporary directory and checks what it
 * returns and what it leaves on disk. The fixture names the home but does not create it, so a test
 * either starts from nothing or writes the files it needs first. The profile kind decides the
 * rest: production only reads, while the development and onboarding kinds provision files. The
 * tests at the end need no files; they check how failures become a detail, a setup message and a
 * log line.
 */
#include "core/stores/startup_files.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/stores/startup_messages.h"
#include "platform/error_kind.h"
#include "platform/fs.h"
#include "support/scoped_env.h"

using namespace qv::stores;

namespace qv {
namespace {

namespace fs = std::filesystem;
using platform::IoErrorKind;

class StartupFilesTest : public ::testing::Test {
 protected:
  // The UI language is shared by the whole process, so it is put back here, even after a failed
  // assertion, for the tests that follow.
  ~StartupFilesTest() override { set_ui_language(Language::en); }
  RunProfile profile(ProfileKind kind) { return RunProfile{kind, dir_.path() / "home"}; }
  fs::path home(const fs::path& name = {}) { return dir_.path() / "home" / name; }
  // `roots_json` is a complete JSON object. `prefix` goes before the opening brace, for bytes such
  // as a byte-order mark. The home is created first, since the fixture does not do so.
  void write_config(const std::string& roots_json, const std::string& prefix = "") {
    fs::create_directories(home());
    test::write_all(home("config.json"), prefix + R"({"port":18790,"roots":)" + roots_json + "}");
  }

  test::TempDir dir_;
};

// A path as a JSON string, in its native spelling.
std::string json_path(const fs::path& p) { return nlohmann::json(p.string()).dump(); }

TEST_F(StartupFilesTest, FirstProductionStartCreatesNothingAndIsAFreshInstall) {
  StartupFiles f = read_startup_files(profile(ProfileKind::production));
  // Checked right after the read: looking for files in production must not create even the folder.
  EXPECT_FALSE(fs::exists(home()));
  EXPECT_TRUE(f.fresh_install);
  EXPECT_TRUE(f.desktop_read);
  ASSERT_FALSE(f.config);
  EXPECT_TRUE(f.config.error().not_found());
  ASSERT_FALSE(f.token);
  EXPECT_TRUE(f.token.error().not_found());
  // A file that is merely missing yields no detail, because on a first start that is the normal
  // state.
  EXPECT_EQ(startup_failure_detail(f.config.error()), std::nullopt);
  EXPECT_EQ(setup_message_for({.fresh_install = true}), &kSetupChooseFolder);
}

TEST_F(StartupFilesTest, ConfigWhoseOnlyFolderIsGoneFailsAsOther) {
  // The folder "gone" is never created, so the config is valid JSON but has no usable root left.
  write_config(R"({"docs":)" + json_path(dir_ / "gone") + "}");
  StartupFiles f = read_startup_files(profile(ProfileKind::production));
  ASSERT_FALSE(f.config);
  EXPECT_EQ(f.config.error().message, localized_text(kNoDirectoryAllowlist));
  EXPECT_EQ(startup_failure_detail(f.config.error()), "Other");
  // A config that fails is still a config: the install is not fresh, and the user must not be
  // treated as new.
  EXPECT_FALSE(f.fresh_install);
  // The fallback shares nothing: it is read-only and has no roots. Its port depends on the
  // profile, 18790 for production and 18795 for development.
  BridgeConfig safe = safe_startup_config(profile(ProfileKind::production));
  EXPECT_EQ(safe.port, 18790);
  EXPECT_TRUE(safe.read_only);
  EXPECT_TRUE(safe.roots.empty());
  EXPECT_EQ(safe_startup_config(profile(ProfileKind::development)).port, 18795);
}

TEST_F(StartupFilesTest, ConfigKeepsOnlyExistingFoldersAndAcceptsLeadingByteOrderMarks) {
  fs::create_directories(dir_ / "docs");
  write_config(R"({"docs":)" + json_path(dir_ / "docs") + R"(,"gone":)" + json_path(dir_ / "gone") + "}",
               "\xEF\xBB\xBF\xEF\xBB\xBF");
  StartupFiles f = read_startup_files(profile(ProfileKind::production));
  ASSERT_TRUE(f.config) << f.config.error().message;
  // One missing folder is dropped without failing the config, as long as another one exists.
  ASSERT_EQ(f.config->roots.size(), 1u);
  EXPECT_EQ(fs::path(f.config->roots.at("docs")), dir_.path() / "docs");
  EXPECT_EQ(f.config->port, 18790);
}

TEST_F(StartupFilesTest, DevelopmentProvisionsOnceAndForcesItsPort) {
  StartupFiles first = read_startup_files(profile(ProfileKind::development));
  EXPECT_EQ(first.provisioning_failure, std::nullopt);
  ASSERT_TRUE(first.config) << first.config.error().message;
  EXPECT_EQ(first.config->port, 18795);
  EXPECT_TRUE(first.config->read_only);
  ASSERT_EQ(first.config->roots.size(), 1u);
  // Both sides are made canonical because the same folder can be spelled in different ways, for
  // example through a link in the temporary path.
  EXPECT_EQ(platform::canonical(first.config->roots.at("development")).value(),
            platform::canonical(home("files")).value());
  ASSERT_TRUE(first.token);
  EXPECT_EQ(first.token->size(), 43u);
  EXPECT_FALSE(first.fresh_install);

  const std::string config = test::read_all(home("config.json"));
  const std::string token = test::read_all(home("token"));
  // A second start must find the files and leave them alone; a new token would lock out clients
  // that hold the first one.
  StartupFiles second = read_startup_files(profile(ProfileKind::development));
  EXPECT_EQ(test::read_all(home("config.json")), config);
  EXPECT_EQ(test::read_all(home("token")), token);
  EXPECT_EQ(*second.token, token);

  // A port of 18790 in the file does not count outside production.
  test::write_all(home("config.json"),
                  R"({"port":18790,"read_only":true,"roots":{"development":)" + json_path(home("files")) + "}}");
  EXPECT_EQ(read_startup_files(profile(ProfileKind::development)).config->port, 18795);
}

TEST_F(StartupFilesTest, DevelopmentRootOutsideTheDevHomeIsRefused) {
  // The folder is created so that the refusal can come only from where it lies, not from its
  // absence.
  fs::create_directories(dir_ / "elsewhere");
  write_config(R"({"x":)" + json_path(dir_ / "elsewhere") + "}");
  StartupFiles f = read_startup_files(profile(ProfileKind::development));
  ASSERT_FALSE(f.config);
  EXPECT_EQ(f.config.error().message, localized_text(kDevRootOutsideDevHome));
  EXPECT_EQ(f.config.error().kind, IoErrorKind::other);
}

TEST_F(StartupFilesTest, OnboardingQaCreatesHelloOnceAndKeepsEdits) {
  StartupFiles f = read_startup_files(profile(ProfileKind::onboarding_qa));
  EXPECT_EQ(f.provisioning_failure, std::nullopt);
  EXPECT_EQ(test::read_all(home("files") / "hello.txt"), "Hello, Velk!\n");
  // Unlike development, this profile leaves config and token for the onboarding itself to make.
  EXPECT_FALSE(fs::exists(home("config.json")));
  EXPECT_FALSE(fs::exists(home("token")));
  test::write_all(home("files") / "hello.txt", "edited");
  EXPECT_EQ(read_startup_files(profile(ProfileKind::onboarding_qa)).provisioning_failure, std::nullopt);
  EXPECT_EQ(test::read_all(home("files") / "hello.txt"), "edited");
}

TEST_F(StartupFilesTest, CorruptDesktopStateGivesDefaultsAndItsMessageAndIsKept) {
  fs::create_directories(home());
  test::write_all(home("desktop-state.json"), "{broken");
  StartupFiles f = read_startup_files(profile(ProfileKind::production));
  EXPECT_FALSE(f.desktop_read);
  ASSERT_TRUE(f.desktop_failure);
  // The message follows the language in force, which reading may have set to something other than
  // English, so the text is compared only when it is English.
  if (ui_language() == Language::en) {
    EXPECT_EQ(*f.desktop_failure, "The desktop state is corrupted; repair or restore the configuration first");
  }
  EXPECT_FALSE(f.desktop.desired_enabled);
  EXPECT_FALSE(f.fresh_install);
  // The broken file stays byte for byte, so that it can still be repaired.
  EXPECT_EQ(test::read_all(home("desktop-state.json")), "{broken");
}

TEST(StartupDetail, NamesOnlyTheKindAndTheSystemCode) {
  EXPECT_EQ(startup_failure_detail(StoreError{IoErrorKind::not_found, 2, "x"}), std::nullopt);
  // The error's message holds a path, and the detail must not: it is built from the kind and the
  // system code alone. Without a code, as in the next case, the brackets go too.
  EXPECT_EQ(startup_failure_detail(StoreError{IoErrorKind::permission_denied, 13, "/secret/path: denied"}),
            "PermissionDenied (os=13)");
  EXPECT_EQ(startup_failure_detail(StoreError::invalid_data("bad json at line 3")), "InvalidData");
  EXPECT_EQ(startup_failure_detail(StoreError{IoErrorKind::filesystem_loop, 40, ""}), "FilesystemLoop (os=40)");
}

TEST(StartupSetupMessage, DecisionTableFirstMatchWins) {
  // Order decides where several rows could apply. Both failures together come before either one
  // alone, and with the legacy API on, a fresh install gives no message. Without it, a fresh
  // install wins over failed reads, unless a policy exists.
  const struct {
    SetupInputs in;
    const Message* want;
  } cases[] = {
      {{.legacy_api_enabled = true, .config_failed = true, .token_failed = true}, &kSetupConfigAndTokenUnreadable},
      {{.legacy_api_enabled = true, .config_failed = true}, &kSetupConfigUnreadable},
      {{.legacy_api_enabled = true, .token_failed = true}, &kSetupTokenUnreadable},
      {{.legacy_api_enabled = true, .fresh_install = true}, nullptr},
      {{.config_failed = true, .config_failed_not_found = true, .token_failed = true, .fresh_install = true},
       &kSetupChooseFolder},
      {{.fresh_install = true, .has_policy = true}, nullptr},
      {{.config_failed = true}, &kSetupConfigUnreadable},
      {{.config_failed = true, .config_failed_not_found = true}, nullptr},
      {{.config_failed = true, .has_policy = true}, nullptr},
      {{}, nullptr},
  };
  // Messages are compared by address, so a copy with the same text would not match. The index is
  // printed because the rows have no names.
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(setup_message_for(cases[i].in), cases[i].want) << i;
}

TEST(StartupSetupMessage, LogLineJoinsTheDetails) {
  set_ui_language(Language::en);
  EXPECT_EQ(startup_check_log_text("M", "Other", "InvalidData"),
            "Startup configuration check failed: M (config=Other, token=InvalidData)");
  EXPECT_EQ(startup_check_log_text("M", std::nullopt, "PermissionDenied (os=13)"),
            "Startup configuration check failed: M (token=PermissionDenied (os=13))");
  // With no detail at all the brackets are left out, and with one only that one is named.
  EXPECT_EQ(startup_check_log_text("M", std::nullopt, std::nullopt), "Startup configuration check failed: M");
}

}  // namespace
}  // namespace qv
