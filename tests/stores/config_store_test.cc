#include <gtest/gtest.h>

#include "core/stores/bridge_config.h"
#include "core/stores/credential_file.h"
#include "core/stores/desktop_state.h"
#include "platform/env.h"
#include "support/golden.h"
#include "support/scoped_env.h"

using namespace qv::stores;

namespace qv {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> refused_copies(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().find(".refused-") != std::string::npos)
      out.push_back(e.path().filename().string());
  return out;
}

// ---- config.json ----

TEST(BridgeConfig, ReadsObjectsAndArraysWithDefaults) {
  auto c = parse_bridge_config("\xEF\xBB\xBF{\"port\": 1, \"unknown\": [1], \"unknown\": 2, \"roots\": {\"a\": \"/x\", \"a\": \"/y\"}}  ");
  ASSERT_TRUE(c) << c.error().message;
  EXPECT_EQ(c->port, 1);
  EXPECT_EQ(c->exec_concurrency_limit, 8u);
  EXPECT_FALSE(c->exec_memory_limit_mb);
  EXPECT_FALSE(c->read_only);
  EXPECT_EQ(c->roots, (std::map<std::string, std::string>{{"a", "/y"}}));

  auto arr = parse_bridge_config(R"([80, 2, null, true])");
  ASSERT_TRUE(arr) << arr.error().message;
  EXPECT_EQ(arr->port, 80);
  EXPECT_EQ(arr->exec_concurrency_limit, 2u);
  EXPECT_TRUE(arr->read_only);
  EXPECT_TRUE(arr->roots.empty());
  EXPECT_EQ(parse_bridge_config("{}").value(), BridgeConfig{});
}

TEST(BridgeConfig, Refusals) {
  struct Case {
    std::string_view text;
    platform::IoErrorKind kind;
    std::string_view message;
  };
  using K = platform::IoErrorKind;
  const Case cases[] = {
      {R"({"port": 65536})", K::invalid_data, "invalid value: integer `65536`, expected u16"},
      {R"({"port": 1, "port": 2})", K::invalid_data, "duplicate field `port`"},
      {R"({"read_only": "yes"})", K::invalid_data, "invalid type: string \"yes\", expected a boolean"},
      {R"({"roots": {"a": 1}})", K::invalid_data, "invalid type: integer `1`, expected a string"},
      {R"({"roots": null})", K::invalid_data, "invalid type: null, expected a map"},
      {R"({"exec_memory_limit_mb": -1})", K::invalid_data, "invalid value: integer `-1`, expected u64"},
      {R"([1, 2, null, false, {}, 6])", K::invalid_data, "invalid length 6, expected fewer elements in array"},
      {R"({} x)", K::invalid_data, ""},
      {R"({"port": )", K::unexpected_eof, ""},
  };
  for (const Case& c : cases) {
    auto r = parse_bridge_config(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().kind, c.kind) << c.text;
    if (!c.message.empty()) {
      EXPECT_EQ(r.error().message, c.message) << c.text;
    }
  }
}

TEST(BridgeConfig, SaveMergesIntoTheStoredObjectGolden) {
  test::TempDir dir;
  const fs::path path = dir / "config.json";
  fs::copy_file(test::golden_path("stores/config-stored.json"), path);
  BridgeConfig c;
  c.port = 18795;
  c.exec_concurrency_limit = 4;
  c.exec_memory_limit_mb = 512;
  c.read_only = true;
  c.roots = {{"work", "D:\\Work"}, {"docs", "/home/u/Documents"}};
  ASSERT_TRUE(save_config_file(c, path));
  EXPECT_EQ(test::read_all(path), test::read_golden("stores/config-saved.json"));
  EXPECT_TRUE(refused_copies(dir.path()).empty());
  // Reading the written file gives the record back; a second save is byte-identical.
  EXPECT_EQ(read_bridge_config_file(path).value(), c);
  ASSERT_TRUE(save_config_file(c, path));
  EXPECT_EQ(test::read_all(path), test::read_golden("stores/config-saved.json"));
}

TEST(BridgeConfig, SaveOverARefusedFileKeepsACopyFirst) {
  for (std::string stored : {"[1, 2", "42", "{\"port\": \"x\", \"keep\": 1}"}) {
    test::TempDir dir;
    const fs::path path = dir / "config.json";
    test::write_all(path, stored);
    ASSERT_TRUE(save_config_file(BridgeConfig{}, path));
    auto copies = refused_copies(dir.path());
    ASSERT_EQ(copies.size(), 1u) << stored;
    EXPECT_TRUE(copies[0].starts_with("config.json.refused-")) << copies[0];
    EXPECT_EQ(test::read_all(dir / copies[0]), stored);
    EXPECT_EQ(read_bridge_config_file(path).value(), BridgeConfig{}) << stored;
  }
  // A non-object is replaced by the record's keys alone.
  test::TempDir dir;
  test::write_all(dir / "config.json", "[]");
  ASSERT_TRUE(save_config_file(BridgeConfig{}, dir / "config.json"));
  EXPECT_EQ(test::read_all(dir / "config.json"),
            "{\n  \"exec_concurrency_limit\": 8,\n  \"port\": 18790,\n  \"read_only\": false,\n  \"roots\": {}\n}");
}

// ---- token ----

TEST(CredentialFile, ReadingRules) {
  test::TempDir dir;
  const fs::path p = dir / "token";
  test::write_all(p, "abc\r\n");
  EXPECT_EQ(read_credential_text(p, std::nullopt).value(), "abc");
  test::write_all(p, "   \n");
  EXPECT_EQ(read_credential_text(p, std::nullopt).error().message, "The token file is empty");
  test::write_all(p, "ab\xff");
  EXPECT_EQ(read_credential_text(p, std::nullopt).error().message, "invalid credential utf8");
  test::write_all(p, std::string(64, 'a'));
  EXPECT_TRUE(read_credential_file(p, 64));
  test::write_all(p, std::string(65, 'a'));
  EXPECT_EQ(read_credential_file(p, 64).error().message, "invalid credential length");
  EXPECT_EQ(read_credential_file(p, std::nullopt).value().size(), 65u);
  auto missing = read_credential_text(dir / "none", 64);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().not_found());
}

TEST(CredentialFile, DataDirIsUnconfiguredOnlyWithoutBothFiles) {
  test::TempDir dir;
  EXPECT_TRUE(data_dir_is_unconfigured(dir.path()));
  test::write_all(dir / "token", "x");
  EXPECT_FALSE(data_dir_is_unconfigured(dir.path()));
  fs::remove(dir / "token");
  test::write_all(dir / "config.json", "{}");
  EXPECT_FALSE(data_dir_is_unconfigured(dir.path()));
}

// ---- desktop-state.json ----

TEST(DesktopStateRecord, MissingFileAndEmptyObjectGiveTheDefaults) {
  test::TempDir dir;
  auto none = read_desktop_state(dir.path());
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_legacy_api_key);
  const DesktopState& s = none->state;
  EXPECT_EQ(s.schema_version, 1u);
  EXPECT_EQ(s.provider, ProviderSettings{});
  EXPECT_EQ(s.provider.https_port, 443);
  EXPECT_FALSE(s.desired_enabled);
  EXPECT_TRUE(s.close_to_tray);
  EXPECT_TRUE(s.update_notifications_enabled);
  EXPECT_EQ(s.language, detect_ui_language());
  EXPECT_EQ(s.remote_approval_mode, RemoteApprovalMode::remote_preferred);
  EXPECT_EQ(s.permission_mode, "request_approval");

  auto empty = parse_desktop_state("{}", Language::ko);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->state, default_desktop_state(Language::ko));
  EXPECT_FALSE(empty->has_legacy_api_key);
  auto only_key = parse_desktop_state("\xEF\xBB\xBF\xEF\xBB\xBF{\"legacy_api_enabled\": false}", Language::ko);
  ASSERT_TRUE(only_key);
  EXPECT_EQ(only_key->state, default_desktop_state(Language::ko));
  EXPECT_TRUE(only_key->has_legacy_api_key);
}

TEST(DesktopStateRecord, ReaderForms) {
  auto quick = parse_desktop_state(R"({"provider": {"kind": "cloudflare_quick", "https_port": 8443, "x": 1}})",
                                   Language::en);
  ASSERT_TRUE(quick);
  EXPECT_EQ(quick->state.provider, (ProviderSettings{TunnelProvider::tailscale, "", "", 8443}));
  auto nulls = parse_desktop_state(R"({"device_name_update": null, "saved_cloudflare": null, "close_to_tray": false,
                                      "close_to_tray": true, "language": {"ja": null}})",
                                   Language::en);
  ASSERT_TRUE(nulls);
  EXPECT_FALSE(nulls->state.device_name_update);
  EXPECT_FALSE(nulls->state.saved_cloudflare);
  EXPECT_TRUE(nulls->state.close_to_tray);  // a repeated key keeps its last value
  EXPECT_EQ(nulls->state.language, Language::ja);
  auto arr = parse_desktop_state(R"([1, true, ["tailscale_serve", "", "", 444], ["t", "h"]])", Language::en);
  ASSERT_TRUE(arr);
  EXPECT_TRUE(arr->state.desired_enabled);
  EXPECT_EQ(arr->state.provider.kind, TunnelProvider::tailscale_serve);
  EXPECT_EQ(arr->state.saved_cloudflare, (SavedCloudflareSettings{"t", "h"}));
  EXPECT_FALSE(arr->has_legacy_api_key);
}

TEST(DesktopStateRecord, Refusals) {
  const std::string corrupted = "The desktop state is corrupted; repair or restore the configuration first";
  const std::string version = "The desktop state version is not supported";
  const std::string reserved =
      "Agent capabilities are not enabled yet; permissions cannot be granted through configuration";
  const std::pair<std::string_view, std::string> cases[] = {
      {R"({"schema_version": 2})", version},
      {R"({"schema_version": 0})", version},
      {R"({"schema_version": -1})", corrupted},
      {R"({"schema_version": 1.5})", corrupted},
      {R"({"provider": {"kind": "wireguard"}})", corrupted},
      {R"({"close_to_tray": null})", corrupted},
      {R"({"device_name": null})", corrupted},
      {R"({"device_name_update": {"id": "x"}})", corrupted},
      {R"({"device_name_update": ["x"]})", corrupted},
      {R"({"provider": {"https_port": 70000}})", corrupted},
      {R"({"language": "fr"})", corrupted},
      {R"({"capabilities": ["exec"]})", reserved},
      {R"({"agent_token_ref": ""})", reserved},
      {R"({"permission_mode": "always"})", reserved},
      {R"("text")", corrupted},
      {"{", corrupted},
      {"[1,1,{},null,false,true,true,\"en\",\"\",null,false,false,\"both\",false,\"request_approval\",[],null,1]",
       corrupted},
  };
  for (const auto& [text, message] : cases) {
    auto r = parse_desktop_state(text, Language::en);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), message) << text;
  }
  test::TempDir dir;
  test::write_all(dir / "desktop-state.json", "{\"device_name\": \"\xff\"}");
  EXPECT_EQ(read_desktop_state(dir.path()).error(), "Could not read the desktop state");
}

DesktopState golden_record() {
  DesktopState s = default_desktop_state(Language::ja);
  s.desired_enabled = true;
  s.provider = {TunnelProvider::cloudflare_named, "abc", "h.example.com", 443};
  s.saved_cloudflare = SavedCloudflareSettings{"abc", "h.example.com"};
  s.device_name = "書斎-PC";
  s.device_name_update = DeviceNameUpdate{"Zm9vYmFyYmF6cXV4cXV1eHF1dXhxdXV4cXV1eHF1dXg", true};
  s.exec_enabled = true;
  s.remote_approval_mode = RemoteApprovalMode::both;
  return s;
}

TEST(DesktopStateRecord, SaveMergesAndRoundTripsGolden) {
  test::TempDir dir;
  fs::copy_file(test::golden_path("stores/desktop-state-stored.json"), dir / "desktop-state.json");
  const DesktopState s = golden_record();
  ASSERT_TRUE(save_desktop_state(dir.path(), s));
  EXPECT_EQ(test::read_all(dir / "desktop-state.json"), test::read_golden("stores/desktop-state-saved.json"));
  auto back = read_desktop_state(dir.path());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->state, s);
  EXPECT_TRUE(back->has_legacy_api_key);
  ASSERT_TRUE(save_desktop_state(dir.path(), s));
  EXPECT_EQ(test::read_all(dir / "desktop-state.json"), test::read_golden("stores/desktop-state-saved.json"));

  // A record without saved_cloudflare leaves the stored one in place.
  DesktopState without = s;
  without.saved_cloudflare.reset();
  ASSERT_TRUE(save_desktop_state(dir.path(), without));
  EXPECT_EQ(read_desktop_state(dir.path())->state.saved_cloudflare, s.saved_cloudflare);
  EXPECT_TRUE(refused_copies(dir.path()).empty());
}

TEST(DesktopStateRecord, UnknownKeysOfAFileWithAByteOrderMarkSurvive) {
  test::TempDir dir;
  test::write_all(dir / "desktop-state.json", "\xEF\xBB\xBF{\"window_geometry\": 1}");
  ASSERT_TRUE(save_desktop_state(dir.path(), default_desktop_state(Language::en)));
  const std::string saved = test::read_all(dir / "desktop-state.json");
  EXPECT_FALSE(saved.starts_with("\xEF\xBB\xBF"));
  EXPECT_NE(saved.find("\"window_geometry\": 1"), std::string::npos);
  EXPECT_TRUE(refused_copies(dir.path()).empty());
}

TEST(DesktopStateRecord, SaveOverARefusedFileKeepsACopy) {
  for (std::string stored : {"not json", "{\"schema_version\": 2, \"device_name\": \"keep me\"}", "[1, 2, 3"}) {
    test::TempDir dir;
    test::write_all(dir / "desktop-state.json", stored);
    ASSERT_TRUE(save_desktop_state(dir.path(), default_desktop_state(Language::en)));
    auto copies = refused_copies(dir.path());
    ASSERT_EQ(copies.size(), 1u) << stored;
    EXPECT_EQ(test::read_all(dir / copies[0]), stored);
    EXPECT_TRUE(read_desktop_state(dir.path())) << stored;
  }
}

TEST(DesktopStateRecord, FailedSaveReportsItsMessage) {
  test::TempDir dir;
  test::write_all(dir / "not-a-folder", "x");
  EXPECT_EQ(save_desktop_state(dir / "not-a-folder", default_desktop_state(Language::en)).error(),
            "Failed to save the desktop state");
  EXPECT_EQ(test::read_all(dir / "not-a-folder"), "x");
}

}  // namespace
}  // namespace qv
