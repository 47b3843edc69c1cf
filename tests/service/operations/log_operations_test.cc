// Clearing logs, the environment record and the export over temporary
// log folders: what a clear removes and renumbers, the rewrite that never
// touches a file in place, the record's place in CSV and JSON Lines, the
// private data it masks, and an export that never destroys the chosen
// file.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/stores/log_records.h"
#include "core/stores/redact.h"
#include "platform/thread.h"
#include "service/operations/logs.h"
#include "service/operations/operations_fixture.h"

using namespace qv::stores;

namespace qv::service::operations {
namespace {

namespace fs = std::filesystem;

// Builds one log line without a line end, so each test picks its own. The ordered JSON type keeps
// the keys as written, which makes the text predictable enough to compare whole files byte by
// byte.
std::string entry(const std::string& token_id, const std::string& token_name = "") {
  nlohmann::ordered_json e = {{"ts", "2026-01-01T00:00:00+00:00"}, {"token_id", token_id}, {"token_name", token_name}};
  return e.dump();
}

TEST(LogClearing, DeletedTokenEntriesAreTheOnesNamingAnUnknownToken) {
  // The first set holds known ids, the second known names.
  TokenIdentities known{{"tok_live"}, {"laptop"}};
  struct Case {
    std::string line;
    bool removed;
  };
  // A non-blank id settles the matter alone: tok_live stays although its name is unknown. With an
  // empty or blank id the name is looked up, so "laptop" stays and "old name" goes. Lines that are
  // not JSON, have no token fields or carry an id that is not a string are kept.
  const Case cases[] = {
      {entry("tok_gone"), true},
      {entry("tok_live", "nobody"), false},       // the id decides
      {entry("", "laptop"), false},
      {entry("  ", "old name"), true},
      {R"({"token_id":5})", false},
      {"not json", false},
      {R"({"message":"no token"})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_deleted_token_entry(c.line, known), c.removed) << c.line;
}

TEST(LogClearing, DeletedTokensClearRewritesOnlyFilesThatChangeAndRenumbers) {
  test::TempDir dir;
  const fs::path log = dir / "audit.log";
  // Three files for three outcomes: the current log mixes a removed, a blank and a kept line; the
  // first rotated file holds only a removed line; the second holds only a kept one, with a leading
  // blank line and carriage returns that would reveal a rewrite.
  test::write_all(log, entry("tok_gone") + "\r\n\r\n" + entry("tok_live") + "\r\n");
  test::write_all(rotated_log_path(log, 1), entry("tok_gone") + "\n");
  test::write_all(rotated_log_path(log, 2), "\r\n" + entry("tok_live") + "\r\n");
  auto store = open_log_store(log, "audit");
  // Read before the clear, because the clear itself advances the sequence.
  const std::uint64_t seq_before = store->state.last_seq;

  auto removed = clear_audit_log(*store, TokenIdentities{{"tok_live"}, {}});
  ASSERT_TRUE(removed) << removed.error();
  // One entry from the current log and one from the first rotated file; blank lines don't count.
  EXPECT_EQ(*removed, 2u);
  // The rewritten file also loses its blank line, whereas the second rotated file, where nothing
  // was removed, keeps its own byte for byte.
  EXPECT_EQ(test::read_all(log), entry("tok_live") + "\n") << "kept lines lose their carriage returns";
  EXPECT_FALSE(fs::exists(rotated_log_path(log, 1))) << "a file of removed lines only stays";
  EXPECT_EQ(test::read_all(rotated_log_path(log, 2)), "\r\n" + entry("tok_live") + "\r\n") << "rewritten untouched";
  // The clear takes the next number for itself, and the kept entry is then numbered above it. With
  // a last number of n, cleared_seq becomes n + 1 and the surviving entry gets a higher one.
  EXPECT_EQ(store->state.cleared_seq, seq_before + 1);
  ASSERT_EQ(store->state.recent.size(), 1u);
  EXPECT_GT(store->state.recent.front().seq, store->state.cleared_seq);
  // Rewrites go through temporary files beside the log, so none may be left once the clear has
  // succeeded.
  for (const auto& e : fs::directory_iterator(dir.path())) EXPECT_FALSE(e.path().extension() == ".tmp") << e.path();

  const std::uint64_t seq_after = store->state.last_seq;
  // The same clear again finds nothing to remove, and so must count zero and leave the sequence
  // alone.
  auto nothing = clear_audit_log(*store, TokenIdentities{{"tok_live"}, {}});
  ASSERT_TRUE(nothing);
  EXPECT_EQ(*nothing, 0u);
  EXPECT_EQ(store->state.last_seq, seq_after) << "a clear that found nothing renumbered";
}

TEST(LogClearing, EightTemporaryNamesInUseFailTheClearAndKeepMemory) {
  test::TempDir dir;
  const fs::path log = dir / "audit.log";
  test::write_all(log, entry("tok_gone") + "\n" + entry("tok_live") + "\n");
  auto store = open_log_store(log, "audit");
  // Occupies every name the clear will try, attempts 0 to 7. The names contain the process id and
  // the store's last number, so they can be built only after the store is open. If the naming
  // scheme changes, these files no longer collide and the clear succeeds, which fails the test.
  for (int attempt = 0; attempt < 8; ++attempt)
    test::write_all(dir / (".audit.log.prune." + std::to_string(platform::current_process_id()) + "." +
                           std::to_string(store->state.last_seq) + ".0." + std::to_string(attempt) + ".tmp"),
                    "");
  // A copy, taken before the call, so the later comparison is with the old entries and not with
  // the store's own list.
  const auto recent = store->state.recent;
  auto r = clear_audit_log(*store, TokenIdentities{{"tok_live"}, {}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to clear the log file: entity already exists");
  EXPECT_EQ(store->state.recent, recent);
  // The original must still hold both lines, the one due for removal included: a failed clear
  // leaves the file as it was.
  EXPECT_EQ(test::read_all(log), entry("tok_gone") + "\n" + entry("tok_live") + "\n");
}

TEST(LogClearing, ClearingEverythingDeletesTheFilesAndMovesTheSequencePastThem) {
  test::TempDir dir;
  auto store = open_log_store(dir / "server.log", "runtime");
  write_app_log_line(*store, "info", "one");
  // Number 3 exists without 1 or 2, so the reset must not stop at the first gap in the rotated
  // files.
  test::write_all(rotated_log_path(dir / "server.log", 3), "old\n");
  ASSERT_TRUE(reset_log_store(*store));
  EXPECT_FALSE(fs::exists(dir / "server.log"));
  EXPECT_FALSE(fs::exists(rotated_log_path(dir / "server.log", 3)));
  EXPECT_TRUE(store->state.recent.empty());
  const std::uint64_t cleared = store->state.cleared_seq;
  write_app_log_line(*store, "info", "two");
  // Numbering goes on after a reset instead of starting again: the first new line gets the number
  // right after cleared_seq.
  EXPECT_EQ(store->state.recent.back().seq, cleared + 1);
  EXPECT_TRUE(reset_log_store(*store)) << "a store without files clears too";
}

// Sets only part of the record; what is left out shows up in the expected text as provider
// Tailscale, exposure public, port 443 and index unknown. One private path begins with the other,
// so masking has to cope with overlapping values.
DiagnosticStatus sample_status() {
  DiagnosticStatus d;
  d.version = "1.2.3";
  d.install_kind = "portable";
  d.health = "Up";
  d.api_port = 18790;
  d.dependencies = {{"cloudflared", false}, {"tailscale", true}};
  d.private_values = {"/home/ada", "/home/ada/projects/secret-plan", "C:\\"};
  return d;
}

TEST(DiagnosticSnapshot, TheRecordIsTheFirstRowOrLineAndPrivateDataGoes) {
  const DiagnosticStatus d = sample_status();
  // The UTF-8 byte order mark. It counts only at the very start of a file, so the record has to go
  // in after the mark and the header row, not in front of them.
  const std::string bom = "\xEF\xBB\xBF";
  const std::string csv = build_diagnostic_snapshot("csv", d, bom + "ts,kind\r\nrow\r\n", false, "T");
  ASSERT_TRUE(csv.starts_with(bom + "ts,kind\r\nT,environment,service,,,,info,,,,,,")) << csv;
  // Tailscale comes first here although the sample lists cloudflared first, so the order of the
  // dependencies in the status doesn't reach the text. The original row must follow directly, with
  // its CRLF intact.
  EXPECT_NE(csv.find("provider=Tailscale exposure=public https_port=443 api_port=18790 health=Up tailscale=true "
                     "cloudflared=false index=unknown redacted=false,,true\r\nrow\r\n"),
            std::string::npos)
      << csv;

  // Mixes what must go with what must stay: a path below a private folder, a tailnet host with a
  // port, a word that merely begins like such a host, and the bare home folder.
  const std::string content = "see /home/ada/projects/secret-plan/notes.txt at box.tail1234.ts.net:443 and "
                              "box.ts.network, home /home/ada\n";
  const std::string jsonl = build_diagnostic_snapshot("jsonl", d, content, true, "T");
  // In JSON Lines the record is the first line, so the first line feed separates it from the
  // exported entries.
  const auto nl = jsonl.find('\n');
  const auto record = nlohmann::json::parse(jsonl.substr(0, nl));
  EXPECT_EQ(record["kind"], "environment");
  EXPECT_EQ(record["redacted_private"], true);
  EXPECT_EQ(record["configured_https_port"], 443);
  const std::string body = jsonl.substr(nl + 1);
  EXPECT_EQ(body.find("ada"), std::string::npos) << body;
  EXPECT_EQ(body.find("tail1234"), std::string::npos) << body;
  // The port has to disappear with the host: "box.tail1234.ts.net:443 and" becomes "[domain] and".
  // Leaving ":443" behind would break the match.
  EXPECT_NE(body.find("[domain] and"), std::string::npos) << "the port stayed: " << body;
  EXPECT_NE(body.find("box.ts.network"), std::string::npos) << "a longer word was masked: " << body;
}

TEST(LogExport, FileNamesKeepSafeCharactersAndGainTheExtension) {
  struct Case {
    const char* given;
    const char* ext;
    const char* name;
  };
  // Blanks, slashes and the non-ASCII characters are dropped, so "logs 2026/01/02" becomes
  // logs20260102 plus the extension. A name with nothing left gets the default one. A matching
  // extension is recognized in either case and not added twice, while a different one stays and
  // the real one follows it.
  const Case cases[] = {
      {"logs 2026/01/02", "csv", "logs20260102.csv"},
      {"日志", "csv", "quorvane-logs.csv"},
      {"Audit.CSV", "csv", "Audit.CSV"},
      {"audit.txt", "jsonl", "audit.txt.jsonl"},
  };
  for (const auto& c : cases) EXPECT_EQ(export_file_name(c.given, c.ext), c.name) << c.given;
}

TEST(LogExport, AFailedWriteLeavesTheChosenTargetAndNoTemporaryFile) {
  test::TempDir dir;
  // A folder with something in it stands under the chosen name. A file can't replace it, so the
  // write fails without any change of permissions.
  fs::create_directories(dir / "taken.csv" / "inside");
  auto failed = write_log_export(dir / "taken.csv", "csv", "new");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Writing the export file failed; check the target folder permissions");
  EXPECT_TRUE(fs::exists(dir / "taken.csv" / "inside"));
  for (const auto& e : fs::directory_iterator(dir.path())) EXPECT_NE(e.path().extension(), ".tmp") << e.path();

  // A target without an extension gains the one of the format, hence the read from plain.jsonl.
  auto written = write_log_export(dir / "plain", "jsonl", "line\n");
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(test::read_all(dir / "plain.jsonl"), "line\n");
}

// Adds nothing to its base. GoogleTest wants all tests of one suite to share a fixture class, so
// tests that need the data home can't join the plain LogExport suite above.
class LogExportOfTheService : public test::OperationsHome {};

TEST_F(LogExportOfTheService, TheExportedFileHoldsTheMaskedTextAndTheEnvironmentRecord) {
  const std::string content = "{\"message\":\"used " + secret_ + "\"}\n";
  ExportRequest request{"audit", "jsonl", content, false};
  // Preparing returns masked text and a file name but writes nothing; the write below is a
  // separate step that takes the prepared content.
  auto prepared = prepare_log_export(*controller_, request, diagnostic_status(*controller_, "1.0.0", "portable"));
  ASSERT_TRUE(prepared) << prepared.error();
  EXPECT_EQ(prepared->file_name, "audit.jsonl");
  auto path = write_log_export(dir_ / "out.jsonl", prepared->extension, prepared->content);
  ASSERT_TRUE(path) << path.error();
  const std::string text = test::read_all(dir_ / "out.jsonl");
  EXPECT_EQ(text.find(secret_), std::string::npos);
  EXPECT_NE(text.find("[token hidden]"), std::string::npos) << text;
  const auto record = nlohmann::json::parse(text.substr(0, text.find('\n')));
  EXPECT_EQ(record["kind"], "environment");
  // Comes from the controller, which the fixture loaded with the development profile, while the
  // version is the one passed in above.
  EXPECT_EQ(record["profile"], "development");
  EXPECT_EQ(record["version"], "1.0.0");

  // One byte over the limit. An empty status is enough, as the request is refused on its size.
  ExportRequest big{"x", "csv", std::string(kExportMaxBytes + 1, 'a'), false};
  auto refused = prepare_log_export(*controller_, big, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "The export is too large; narrow the filter and try again");
  // The format must be in lower case, unlike the extension of a file name, which matches in either
  // case. The content is empty, so size can't be the cause of the refusal.
  ExportRequest upper{"x", "CSV", "", false};
  EXPECT_EQ(prepare_log_export(*controller_, upper, {}).error(), "Unsupported export format");
}

}  // namespace
}  // namespace qv::service::operations
