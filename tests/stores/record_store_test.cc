// The stores of the access side: agent-tokens.json, file-access.json and
// remote-approval.json, read strictly and written byte for byte.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/stores/access_settings.h"
#include "core/stores/agent_token_store.h"
#include "core/stores/token_id.h"
#include "core/stores/device_fields.h"
#include "core/stores/approval_store.h"
#include "platform/env.h"
#include "support/golden.h"
#include "support/scoped_env.h"

using namespace qv::stores;

namespace qv {
namespace {

namespace fs = std::filesystem;

// Counts the entries directly inside the folder whose name holds the marker that the writers put
// on a file set aside. The folder must exist, or the iterator throws and the test fails.
int refused_copies(const fs::path& dir) {
  int n = 0;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().find(".refused-") != std::string::npos) ++n;
  return n;
}

// ---- agent-tokens.json ----

const std::string kHash(64, 'a');

// `extra` is pasted after the last field, so it is either empty or starts with a comma, as in `,
// "note": "x"`. Nothing is escaped: both arguments must already be valid JSON text. Doubled braces
// are how fmt writes a single one.
std::string token_json(std::string_view extra, std::string_view id = "tok_1") {
  return fmt::format(R"({{"id": "{}", "token_hash": "{}", "token_hint": "h", "enabled": true,
      "scopes": {{"search": true, "read": true, "write": false, "exec": false}}, "created_at": "t"{}}})",
                     id, kHash, extra);
}

// `tokens` is the inside of the array: nothing, one object, or several already joined by commas.
// The version is a parameter so that a test can make a store with an unsupported one.
std::string store_json(const std::string& tokens, int version = 1) {
  return fmt::format(R"({{"version": {}, "tokens": [{}]}})", version, tokens);
}

// Parses the stored text, serializes it and compares bytes, then does the same through a real
// file. Any change in key order, indentation or escaping shows up as a difference from the golden
// text.
TEST(AgentTokenStore, GoldenRoundTrip) {
  const std::string golden = test::read_golden("stores/agent-tokens.json");
  auto tokens = parse_agent_token_store(golden);
  ASSERT_TRUE(tokens) << tokens.error();
  ASSERT_EQ(tokens->size(), 2u);
  const AgentTokenRecord& t = (*tokens)[0];
  EXPECT_EQ(t.velk_name, "Velk 助手");
  EXPECT_EQ(t.roots, (std::set<std::string>{"docs", "docs-b/sub"}));
  // First byte of the decoded digest: the hash text starts with "aa", which is 0xaa.
  EXPECT_EQ(t.token_digest[0], 0xaa);
  // No roots is an unset optional, not an empty set; an empty list in the file is refused further
  // down.
  EXPECT_FALSE((*tokens)[1].roots);
  EXPECT_EQ(serialize_agent_token_store(*tokens), golden);

  test::TempDir dir;
  const fs::path path = dir / "agent-tokens.json";
  ASSERT_TRUE(write_agent_token_store(path, *tokens));
  EXPECT_EQ(test::read_all(path), golden);
  EXPECT_EQ(load_agent_token_store(path).value(), *tokens);
}

TEST(AgentTokenStore, ReaderForms) {
  // A byte-order mark, null optional values, no note, unsorted roots with a
  // repeat, an unknown scope key, and the array forms.
  auto t = parse_agent_token_store("\xEF\xBB\xBF\xEF\xBB\xBF" +
                                   store_json(token_json(R"(, "velk_name": null, "roots": ["b", "a", "a"])")));
  // The text opens with two marks in a row, so stripping just one would leave bytes that are not
  // JSON.
  ASSERT_TRUE(t) << t.error();
  EXPECT_FALSE((*t)[0].velk_name);
  EXPECT_EQ((*t)[0].note, "");
  // The two optional texts are written differently: an unset name leaves its key out, while a
  // missing note comes back as an empty string under its key.
  const std::string written = serialize_agent_token_store(*t);
  EXPECT_EQ(written.find("velk_name"), std::string::npos);
  EXPECT_NE(written.find("\"note\": \"\""), std::string::npos);
  // The roots went in as b, a, a and come out as a, b, because the record holds them in an ordered
  // set. The line breaks and spaces in the needle pin the indentation too.
  EXPECT_NE(written.find("\"roots\": [\n        \"a\",\n        \"b\"\n      ]"), std::string::npos);

  auto scopes = parse_agent_token_store(store_json(fmt::format(
      R"({{"id": "x", "token_hash": "{}", "token_hint": "h", "enabled": true,
          "scopes": {{"search": true, "read": true, "write": true, "exec": true, "future": 1}}, "created_at": "t"}})",
      kHash)));
  // Scopes tolerate a key they do not know, such as "future", while an unknown key in the token
  // itself is refused. Adding strictness here would make such files unreadable.
  ASSERT_TRUE(scopes) << scopes.error();
  // In the array form, position replaces the key name, and null stands for an optional value that
  // is not set. The outer pair is the version and the token list.
  auto arrays = parse_agent_token_store(fmt::format(
      R"([1, [["x", null, null, null, "n", "{}", "h", false, [true, false, true, false], null, "t", null]]])", kHash));
  ASSERT_TRUE(arrays) << arrays.error();
  EXPECT_EQ((*arrays)[0].scopes, (AgentTokenScopes{true, false, true, false}));
  // Whitespace after the closing brace is allowed, which the size test below relies on for its
  // padding.
  EXPECT_TRUE(parse_agent_token_store(store_json(token_json("")) + " \n"));
}

TEST(AgentTokenStore, EveryRefusalMakesTheWholeFileUnusable) {
  std::string tokens32, tokens33;
  // The ids run from tok_0 to tok_32, all different, so that the long list is wrong in its count
  // alone and not also for a duplicate. The shorter list takes i = 0 to 31 and is the largest that
  // may pass.
  for (int i = 0; i < 33; ++i) {
    std::string one = token_json("", "tok_" + std::to_string(i));
    if (i < 32) tokens32 += (i ? "," : "") + one;
    tokens33 += (i ? "," : "") + one;
  }
  // Checked before the refusals: if 32 tokens did not parse, the refusal of 33 would prove nothing
  // about the limit.
  ASSERT_TRUE(parse_agent_token_store(store_json(tokens32)));
  const std::pair<std::string, std::string> cases[] = {
      {store_json(tokens33), "too many agent tokens"},
      {store_json(token_json(""), 2), "unsupported agent token store version"},
      {store_json(token_json("") + "," + token_json("")), "duplicate agent token id"},
      {store_json(token_json("", "  ")), "invalid agent token id"},
      {store_json(token_json("", std::string(65, 'x'))), "invalid agent token id"},
      {store_json(token_json(R"(, "velk_name": "   ")")), "invalid velk name"},
      {store_json(token_json(R"(, "note": "a\u0007")")), "invalid agent token note"},
      {store_json(token_json(R"(, "roots": [])")), "invalid agent token roots"},
      // The field list goes on with every field a token has; its start is enough.
      {store_json(token_json(R"(, "extra": 1)")), "unknown field `extra`, expected one of `id`, `velk_name`, ..."},
      {R"({"version": 1, "tokens": [], "more": 1})", "unknown field `more`, expected one of `version`, `tokens`"},
      {R"({"version": 1, "version": 1, "tokens": []})", "duplicate field `version`"},
      {R"({"tokens": []})", "missing field `version`"},
      {store_json(R"({"id": "x"})"), "missing field `token_hash`"},
      {R"([1])", "invalid length 1, expected struct AgentTokenStore with 2 elements"},
  };
  // Each text breaks one rule and is compared with its exact reason, so a change in the order of
  // the checks or in their wording fails here.
  for (const auto& [text, reason] : cases) {
    auto r = parse_agent_token_store(text);
    ASSERT_FALSE(r) << text;
    // A reason ending in dots is a prefix. Dropping the last 3 characters removes the dots but
    // keeps the comma and space before them, so the match still demands that the list goes on.
    if (reason.ends_with(", ...")) {
      EXPECT_TRUE(r.error().starts_with(reason.substr(0, reason.size() - 3))) << text << ": " << r.error();
    } else {
      EXPECT_EQ(r.error(), reason) << text;
    }
  }
  // The digest must be 64 hexadecimal digits of either case.
  std::string upper = store_json(token_json(""));
  // The helper puts the hash into the text once, so the first match is the value to swap. Should
  // the helper stop using this constant, find would return npos and replace would throw.
  upper.replace(upper.find(kHash), 64, std::string(64, 'F'));
  EXPECT_TRUE(parse_agent_token_store(upper));
  // One value is a digit short; the other has the right length but ends in a letter outside a to
  // f. Length and alphabet are thus tested apart.
  for (std::string bad : {std::string(63, 'a'), std::string(63, 'a') + "g"}) {
    std::string text = store_json(token_json(""));
    text.replace(text.find(kHash), 64, bad);
    EXPECT_EQ(parse_agent_token_store(text).error(), "invalid agent token hash") << bad;
  }
}

TEST(AgentTokenStore, LoadLimitsAndMissingFile) {
  test::TempDir dir;
  const fs::path path = dir / "agent-tokens.json";
  // A missing file has its own error kind, so a caller can tell it from a file that exists but
  // cannot be used.
  EXPECT_TRUE(load_agent_token_store(path).error().not_found());
  // The spaces alone come to 256 KiB and one byte. The JSON before them is valid and trailing
  // spaces are allowed, so size is the only ground for refusal.
  test::write_all(path, store_json(token_json("")) + std::string(262145, ' '));
  EXPECT_EQ(load_agent_token_store(path).error().message, "invalid credential length");
  // The byte 0xff occurs nowhere in valid UTF-8, so this file fails as text whatever the JSON
  // rules say.
  test::write_all(path, "\xff");
  EXPECT_FALSE(load_agent_token_store(path));
}

TEST(AgentTokenStore, WriterKeepsARefusedFileAndRefusesLinks) {
  test::TempDir dir;
  const fs::path path = dir / "agent-tokens.json";
  // Well-formed JSON with an unsupported version: the reader refuses it, so the writer must set it
  // aside before putting the new store in its place.
  test::write_all(path, "{\"version\": 9, \"tokens\": []}");
  auto tokens = parse_agent_token_store(store_json(token_json("")));
  ASSERT_TRUE(write_agent_token_store(path, *tokens));
  EXPECT_EQ(refused_copies(dir.path()), 1);
  ASSERT_TRUE(write_agent_token_store(path, *tokens));  // a good file needs no copy
  EXPECT_EQ(refused_copies(dir.path()), 1);

  // The return ends the whole test, so checks that should also run under Wine belong above this
  // line.
  if (platform::running_under_wine()) return;  // no symbolic links to make under Wine
  // The target lives in a second temporary folder, so the link leads out of the folder that holds
  // the store.
  test::TempDir other;
  const fs::path target = other / "elsewhere.json";
  test::write_all(target, "keep");
  // The store written above has to go first, because create_symlink fails when the name is already
  // taken.
  fs::remove(path);
  fs::create_symlink(target, path);
  EXPECT_EQ(write_agent_token_store(path, *tokens).error(), "reparse points are not authorized");
  // Together with the next check, this shows that the refused write neither went through the link
  // to its target nor replaced the link with a plain file.
  EXPECT_EQ(test::read_all(target), "keep");
  EXPECT_TRUE(fs::is_symlink(path));
}

TEST(AgentTokenIds, FormAndMessages) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const std::string id = new_agent_token_id();
    // 16 characters are the prefix "tok_" and 12 more, which is why the loop below starts at
    // offset 4.
    ASSERT_EQ(id.size(), 16u);
    ASSERT_TRUE(id.starts_with("tok_"));
    // The cast is needed because isalnum is undefined for a negative char. The letters, digits,
    // "-" and "_" allowed here are the URL-safe base64 alphabet.
    for (char c : id.substr(4)) ASSERT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_');
    seen.insert(id);
  }
  // The set drops repeats, so its size equals the number of rounds only if no id came up twice.
  EXPECT_EQ(seen.size(), 50u);
  EXPECT_EQ(token_store_error_message(), "Could not save the Agent token; the original configuration is still valid");
  EXPECT_EQ(token_store_rotation_error_message(), "Could not rotate the Agent token; the original token is still valid");
}

// ---- file-access.json ----

constexpr std::string_view kPolicy =
    R"({"mode": "folders", "roots": {"docs": "/d"}, "search": "folders", "read": "folders", "write": "off"})";

// `policy` is a whole JSON value, either object or array. `extra` holds further top-level keys and
// starts with a comma when it is not empty.
std::string settings_json(std::string_view policy, std::string_view extra = "") {
  return fmt::format(R"({{"version": 1, "policy": {}{}}})", policy, extra);
}

TEST(FileAccessRecord, GoldenRoundTripKeepsUnknownTopLevelKeys) {
  const std::string golden = test::read_golden("stores/file-access.json");
  auto s = parse_access_settings(golden);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->policy.mode, FolderScope::full);
  EXPECT_EQ(s->policy.network_roots.size(), 1u);
  EXPECT_EQ(s->policy.disks, (std::set<std::string>{"drive-c", "root"}));
  EXPECT_TRUE(s->preserve_legacy_read_only);
  // The old text is passed along because the record has no room for keys it does not know; the
  // serializer takes them from there.
  EXPECT_EQ(serialize_access_settings(*s, golden), golden);
  // Without a stored file the record's own keys only.
  EXPECT_EQ(serialize_access_settings(*s).find("\"note\""), std::string::npos);
}

TEST(FileAccessRecord, MinimalPolicyWritesOnlyItsFiveKeys) {
  auto s = parse_access_settings(settings_json(kPolicy));
  ASSERT_TRUE(s) << s.error();
  EXPECT_FALSE(s->preserve_legacy_read_only);
  // Optional parts that the file leaves out stay unset, so they are not written below as null or
  // as an empty map.
  EXPECT_FALSE(s->policy.folder_grants);
  EXPECT_FALSE(s->policy.disks);
  // The full text is compared: two-space indentation, policy keys in a fixed order, and no line
  // break at the end. The last flag is written even when false, although the file did not have it.
  EXPECT_EQ(serialize_access_settings(*s),
            "{\n  \"version\": 1,\n  \"policy\": {\n    \"mode\": \"folders\",\n    \"roots\": {\n      \"docs\": "
            "\"/d\"\n    },\n    \"search\": \"folders\",\n    \"read\": \"folders\",\n    \"write\": \"off\"\n  },\n"
            "  \"preserve_legacy_read_only\": false\n}");
}

TEST(FileAccessRecord, ReaderRules) {
  auto nulls = parse_access_settings(settings_json(
      R"({"mode": {"full": null}, "roots": {"a": "/x", "a": "/y"}, "folder_grants": null, "disks": null,
          "search": "off", "read": "all_local", "write": "off"})",
      R"(, "note": "x", "legacy_read_only": true)"));
  ASSERT_TRUE(nulls) << nulls.error();
  // A variant may also be spelled as an object with the variant as its key and null as its value.
  EXPECT_EQ(nulls->policy.mode, FolderScope::full);
  // Keys inside the roots map are data, so a repeated name is accepted and the last value counts.
  // A repeated field of the policy itself is refused below.
  EXPECT_EQ(nulls->policy.roots.at("a"), fs::path("/y"));
  EXPECT_FALSE(nulls->policy.folder_grants);
  EXPECT_FALSE(nulls->policy.disks);
  EXPECT_TRUE(nulls->preserve_legacy_read_only);  // the older key
  auto empty = parse_access_settings(settings_json(
      R"({"mode": "folders", "roots": {}, "folder_grants": {}, "disks": ["root", "root"], "search": "off",
          "read": "off", "write": "off"})"));
  ASSERT_TRUE(empty);
  // An empty map is kept apart from null: the optional is set and holds nothing. Above, null left
  // it unset, and a reader that merged the two would pass that check but fail this one.
  EXPECT_TRUE(empty->policy.folder_grants && empty->policy.folder_grants->empty());
  EXPECT_EQ(empty->policy.disks, std::set<std::string>{"root"});
  // The eight positions follow the order in which the policy's fields are listed in the first
  // refusal below, so the fourth value is the grants and the fifth, null, the disks. The final
  // false is the flag beside the policy.
  auto arrays = parse_access_settings(
      R"([1, ["folders", {"a": "/a"}, {}, {"a": [true, false, true]}, null, "folders", "off", "off"], false])");
  ASSERT_TRUE(arrays) << arrays.error();
  // A grant's three positions are search, read and write.
  EXPECT_EQ(arrays->policy.folder_grants->at("a"), (FolderGrant{true, false, true}));

  // The policy and its grants are strict about keys: a misspelt `network_root` is an error and is
  // not ignored, although an unknown key at the top level is kept. In the last entry, the old and
  // the current name of one flag count as the same field, so giving both is a duplicate.
  const std::pair<std::string, std::string> refusals[] = {
      {settings_json(R"({"mode": "folders", "roots": {}, "network_root": {}, "search": "off", "read": "off",
                         "write": "off"})"),
       "unknown field `network_root`, expected one of `mode`, `roots`, `network_roots`, `folder_grants`, `disks`, "
       "`search`, `read`, `write`"},
      {settings_json(R"({"mode": "folders", "roots": {}, "search": "off", "read": "off"})"), "missing field `write`"},
      {settings_json(R"({"mode": "Full", "roots": {}, "search": "off", "read": "off", "write": "off"})"),
       "unknown variant `Full`, expected `folders` or `full`"},
      {settings_json(R"({"mode": "full", "roots": {}, "search": "on", "read": "off", "write": "off"})"),
       "unknown variant `on`, expected one of `off`, `folders`, `all_local`"},
      {settings_json(R"({"mode": "full", "roots": null, "search": "off", "read": "off", "write": "off"})"),
       "invalid type: null, expected a map"},
      {settings_json(R"({"mode": "full", "mode": "full", "roots": {}, "search": "off", "read": "off",
                         "write": "off"})"),
       "duplicate field `mode`"},
      {settings_json(R"({"mode": "folders", "roots": {"a": "/a"}, "folder_grants": {"a": {"search": true,
                         "read": true}}, "search": "off", "read": "off", "write": "off"})"),
       "missing field `write`"},
      {settings_json(R"({"mode": "folders", "roots": {"a": "/a"}, "folder_grants": {"a": {"search": true,
                         "read": true, "write": true, "exec": true}}, "search": "off", "read": "off",
                         "write": "off"})"),
       "unknown field `exec`, expected one of `search`, `read`, `write`"},
      {settings_json(R"({"mode": "folders", "roots": {"a": "/a"}, "folder_grants": {"a": [true]}, "search": "off",
                         "read": "off", "write": "off"})"),
       "invalid length 1, expected struct FolderGrant with 3 elements"},
      {settings_json(R"(["folders", {}])"), "invalid length 2, expected struct AccessPolicy with 8 elements"},
      {R"([1, {}])", "invalid length 2, expected struct AccessSettings with 3 elements"},
      {R"({"policy": {}})", "missing field `version`"},
      {R"({"version": 1})", "missing field `policy`"},
      {R"("x")", "invalid type: string \"x\", expected struct AccessSettings"},
      {settings_json(kPolicy, R"(, "preserve_legacy_read_only": true, "legacy_read_only": true)"),
       "duplicate field `preserve_legacy_read_only`"},
  };
  for (const auto& [text, reason] : refusals) {
    auto r = parse_access_settings(text);
    ASSERT_FALSE(r) << text;
    // The reasons are compared whole, including the quoted list of accepted names, so adding a
    // field or a variant means updating the text here as well.
    EXPECT_EQ(r.error(), reason) << text;
  }
}

// ---- remote-approval.json ----

std::string device_json(std::string_view extra, std::string_view id = "rad_1") {
  // Salt and hash are valid by length, 32 and 64 hex digits, and differ in their digit so that a
  // mix-up would show. `extra` follows the last field and starts with a comma when it is not
  // empty.
  return fmt::format(R"({{"id": "{}", "label": "L", "session_salt": "{}", "session_hash": "{}",
      "created_at": "t"{}}})",
                     id, std::string(32, '0'), std::string(64, '1'), extra);
}

// `pin` goes in right after the version, so it needs a leading comma and no trailing one;
// `devices` is the inside of the array.
std::string approval_json(const std::string& devices, std::string_view pin = "") {
  return fmt::format(R"({{"version": 1{}, "devices": [{}]}})", pin, devices);
}

TEST(RemoteApprovalStore, GoldenRoundTrip) {
  const std::string golden = test::read_golden("stores/remote-approval.json");
  auto s = parse_remote_approval_store(golden);
  ASSERT_TRUE(s) << s.error();
  ASSERT_TRUE(s->pin);
  // Index 1 is the second byte, so the check covers digits 3 and 4 of the salt text and not just
  // its start.
  EXPECT_EQ(s->pin->salt_bytes[1], 0x11);
  EXPECT_EQ(s->devices[0].icon, "phone");
  EXPECT_EQ(s->devices[1].platform, "");
  EXPECT_EQ(remote_approval_store_text(s->pin, s->devices), golden);

  test::TempDir dir;
  fs::copy_file(test::golden_path("stores/remote-approval.json"), dir / "remote-approval.json");
  // The loader is given the folder and finds the file by its fixed name, which is why the copy
  // above has to keep that name.
  RemoteApprovalLoad load = load_remote_approval_store(dir.path());
  ASSERT_TRUE(load.loaded) << load.reason;
  EXPECT_EQ(load.store, *s);
  // Neither PIN nor device: the file goes; a missing file then loads empty.
  ASSERT_TRUE(serialize_remote_approval_file(dir / "remote-approval.json", std::nullopt, {}));
  EXPECT_FALSE(fs::exists(dir / "remote-approval.json"));
  // Saving nothing when the file is already gone must succeed too, so that a caller need not look
  // first.
  ASSERT_TRUE(serialize_remote_approval_file(dir / "remote-approval.json", std::nullopt, {}));
  load = load_remote_approval_store(dir.path());
  EXPECT_TRUE(load.loaded);
  EXPECT_EQ(load.store, RemoteApprovalStore{});
  // Removing a store that reads well leaves no copy behind; copies are for files that the reader
  // refused.
  EXPECT_EQ(refused_copies(dir.path()), 0);
}

TEST(RemoteApprovalStore, Refusals) {
  std::string sixteen, seventeen;
  // Works like the token limit test: 17 different ids, of which the first 16 form the largest list
  // allowed.
  for (int i = 0; i < 17; ++i) {
    std::string one = device_json("", "rad_" + std::to_string(i));
    if (i < 16) sixteen += (i ? "," : "") + one;
    seventeen += (i ? "," : "") + one;
  }
  ASSERT_TRUE(parse_remote_approval_store(approval_json(sixteen)));
  // Upper-case digits in the salt show that either case is accepted as hex.
  const std::string salt_upper = fmt::format(R"(, "pin": {{"salt": "{}", "hash": "{}", "updated_at": "t"}})",
                                             std::string(32, 'A'), std::string(64, 'b'));
  ASSERT_TRUE(parse_remote_approval_store(approval_json("", salt_upper)));
  // Ids are compared as written: " rad_1 " with spaces is a different id from "rad_1", so this is
  // no duplicate. An id of spaces alone is still refused below.
  auto spaced = parse_remote_approval_store(
      approval_json(device_json("", "rad_1") + "," + device_json(R"(, "platform": " Phone ")", " rad_1 ")));
  ASSERT_TRUE(spaced) << spaced.error();
  EXPECT_EQ(spaced->devices[1].platform, " Phone ");  // kept as written
  // The icon is matched without regard to case or outer spaces, while the platform is free text
  // and may hold any such name.
  ASSERT_TRUE(parse_remote_approval_store(
      approval_json(device_json(R"(, "platform": "Windows · Edge", "icon": " Phone ")"))));

  // Reasons come from two layers: structure, such as a missing or unknown field, and content, such
  // as a salt of the wrong length. The note in the table has 33 digits, one more than allowed.
  const std::pair<std::string, std::string> cases[] = {
      {approval_json(seventeen), "too many remote approval devices"},
      {R"({"version": 2, "devices": []})", "unsupported remote approval store version"},
      {approval_json("", fmt::format(R"(, "pin": {{"salt": "{}", "hash": "{}", "updated_at": "t"}})",
                                     std::string(31, 'a'), std::string(64, 'b'))),
       "invalid pin salt"},
      {approval_json("", fmt::format(R"(, "pin": {{"salt": "{}", "hash": "{}", "updated_at": "t"}})",
                                     std::string(32, 'a'), std::string(63, 'b') + "g")),
       "invalid pin hash"},
      {approval_json(device_json("", "   ")), "invalid or duplicate device id"},
      {approval_json(device_json("") + "," + device_json("")), "invalid or duplicate device id"},
      {approval_json(device_json(R"(, "note": "123456789012345678901234567890123")")),
       "The device note cannot exceed 32 characters"},
      {approval_json(device_json(R"(, "icon": "tablet")")), "Unsupported device icon type"},
      {approval_json(device_json(R"(, "lable": "x")")),
       "unknown field `lable`, expected one of `id`, `label`, `platform`, `note`, `icon`, `session_salt`, "
       "`session_hash`, `created_at`, `last_seen_at`"},
      {approval_json(R"({"id": "x", "label": "L", "session_salt": "00000000000000000000000000000000",
                        "session_hash": "1111111111111111111111111111111111111111111111111111111111111111"})"),
       "missing field `created_at`"},
      {R"({"version": 1})", "missing field `devices`"},
      {approval_json(R"({"id": "x", "label": "L", "session_salt": "0000", "created_at": "t",
                        "session_hash": "1111111111111111111111111111111111111111111111111111111111111111"})"),
       "invalid session salt"},
      {approval_json(R"({"id": "x", "label": "L", "session_salt": "00000000000000000000000000000000",
                        "session_hash": "11", "created_at": "t"})"),
       "invalid session hash"},
  };
  for (const auto& [text, reason] : cases) {
    auto r = parse_remote_approval_store(text);
    // ASSERT, not EXPECT, since the next line reads the error, which exists only if parsing
    // failed.
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), reason) << text;
  }
}

TEST(RemoteApprovalStore, LoadRefusalsGiveTheEmptyStoreNotLoaded) {
  test::TempDir dir;
  const fs::path path = dir / "remote-approval.json";
  test::write_all(path, "\xEF\xBB\xBF" + approval_json(device_json("")));
  EXPECT_TRUE(load_remote_approval_store(dir.path()).loaded);
  // The padding brings the whole file to 131073 bytes, 128 KiB and one, whatever the length of the
  // JSON. As the spaces are valid, only the size can be at fault.
  std::string big = approval_json("") + std::string(131073 - approval_json("").size(), ' ');
  test::write_all(path, big);
  RemoteApprovalLoad load = load_remote_approval_store(dir.path());
  EXPECT_FALSE(load.loaded);
  EXPECT_EQ(load.reason, "invalid credential length");
  test::write_all(path, "\xfe");
  load = load_remote_approval_store(dir.path());
  EXPECT_FALSE(load.loaded);
  EXPECT_EQ(load.reason, "invalid store utf8");
  // The store is empty here just as it is for a missing file, so a caller must look at `loaded` to
  // tell a refused file from none at all.
  EXPECT_EQ(load.store, RemoteApprovalStore{});
  // A later save keeps the refused file beside the new one.
  RemoteApprovalDeviceRecord d = parse_remote_approval_store(approval_json(device_json("")))->devices[0];
  // The path still holds the single bad byte from above, so this save meets a file that the reader
  // refuses.
  ASSERT_TRUE(serialize_remote_approval_file(path, std::nullopt, std::vector{d}));
  EXPECT_EQ(refused_copies(dir.path()), 1);
  EXPECT_TRUE(load_remote_approval_store(dir.path()).loaded);
}

TEST(RemoteApprovalDeviceFields, LabelAndIconRules) {
  EXPECT_EQ(validate_device_label("  My phone \t").value(), "My phone");
  EXPECT_EQ(validate_device_label("").value(), "");
  EXPECT_TRUE(validate_device_label(std::string(32, 'x')));
  // 32 characters pass and 33 do not, which fixes the limit from both sides.
  EXPECT_FALSE(validate_device_label(std::string(33, 'x')));
  EXPECT_EQ(validate_device_label("a\u200Bb").error(), "The device note contains disallowed control characters");
  EXPECT_EQ(normalize_device_icon(" PHONE ").value(), "phone");
  // A blank icon is a success that holds no value, while an unknown name in the next line is an
  // error. Callers have to tell the two apart.
  EXPECT_EQ(normalize_device_icon("  ").value(), std::nullopt);
  EXPECT_FALSE(normalize_device_icon("tablet"));
}

}  // namespace
}  // namespace qv
