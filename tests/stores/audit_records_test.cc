#include "core/stores/log_records.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <limits>
#include <functional>
#include <regex>
#include <sstream>

#include "core/stores/log_store.h"
#include "core/stores/redact.h"
#include "core/base/secrets.h"
#include "support/golden.h"
#include "support/scoped_env.h"

using namespace qv::stores;

namespace qv {
namespace {

using namespace std::chrono;

const SystemTime kAt = sys_days{2026y / 1 / 31} + 9h + 21min + 33s + 750ms;

std::vector<std::string> golden_lines(const std::string& name) {
  std::istringstream in(test::read_golden("audit/" + name));
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

AuditEntry full_entry() {
  AuditEntry e;
  e.ts = rfc3339_utc(kAt);
  e.client = "127.0.0.1";
  e.method = "GET";
  e.endpoint = "/agent/v1/read";
  e.authed = true;
  e.root = "docs";
  e.path = "notes/今日.md";
  e.code = 200;
  e.bytes = 1234;
  e.search_backend = "everything";
  e.search_ms = 17;
  e.token_id = "tok_1";
  e.token_name = "Velk (laptop)";
  e.actor = "desktop:approve";
  e.error = "none";
  return e;
}

TEST(LogRecords, GoldenLines) {
  AuditEntry unauthed;
  unauthed.ts = rfc3339_utc(kAt);
  unauthed.client = "127.0.0.1";
  unauthed.method = "POST";
  unauthed.endpoint = "/agent/v1/exec";
  unauthed.code = 401;
  AuditEntry internal;
  internal.ts = rfc3339_utc(kAt);
  internal.client = "system";
  internal.method = "POST";
  internal.endpoint = "/internal/approval-expired";
  internal.authed = true;
  internal.path = "job-1";
  internal.code = 408;
  internal.error = "approval_expired";

  const std::vector<std::string> lines = {
      runtime_record_line("info", "Service started on port 18790", kAt),
      runtime_event_line(LogCategory::tunnel, "warning",
                         "tunnel \"main\" at C:\\dir\n\ttab \x01 \xe2\x80\x94 日本", kAt),
      runtime_event_line(LogCategory::index, "error", "bad \xff byte", kAt),
      audit_entry_line(unauthed),
      audit_entry_line(full_entry()),
      audit_entry_line(internal),
  };
  EXPECT_EQ(lines, golden_lines("log_lines.golden"));
}

TEST(LogRecords, CategoryNames) {
  EXPECT_EQ(log_category_name(LogCategory::tunnel), "tunnel");
  EXPECT_EQ(log_category_name(LogCategory::index), "index");
  EXPECT_EQ(log_category_name(LogCategory::health), "health");
  EXPECT_EQ(log_category_name(LogCategory::service), "service");
}

TEST(TruncateLogText, CountsCharactersAndMarksTheCut) {
  struct Case {
    std::string in;
    std::size_t n;
    std::string out;
  };
  const std::string three = "\xe2\x82\xac";  // €
  std::string threes;
  for (int i = 0; i < 8193; ++i) threes += three;
  std::string kept;
  for (int i = 0; i < 8192; ++i) kept += three;
  const Case cases[] = {
      {std::string(8192, 'a'), 8192, std::string(8192, 'a')},
      {std::string(8193, 'a'), 8192, std::string(8192, 'a') + "...[truncated 1 chars]"},
      {threes, 8192, kept + "...[truncated 1 chars]"},
      {"abcdef", 2, "ab...[truncated 4 chars]"},
      {"", 0, ""},
      {"\xff\xfe", 1, "\xef\xbf\xbd...[truncated 1 chars]"},
  };
  for (const auto& c : cases) EXPECT_EQ(truncate_log_text(c.in, c.n), c.out) << c.in.substr(0, 20);
}

TEST(LogRecords, AuditFieldsAreCutToTheirLimits) {
  AuditEntry e = full_entry();
  e.client = std::string(300, 'c');
  e.endpoint = std::string(5000, 'e');
  e.path = std::string(4096, 'p');
  e.search_backend = std::string(300, 's');
  e.error = std::string(257, 'x');
  const std::string line = audit_entry_line(e);
  EXPECT_NE(line.find("\"client\":\"" + std::string(256, 'c') + "...[truncated 44 chars]\""),
            std::string::npos);
  EXPECT_NE(line.find(std::string(4096, 'e') + "...[truncated 904 chars]"), std::string::npos);
  EXPECT_NE(line.find("\"path\":\"" + std::string(4096, 'p') + "\""), std::string::npos);
  EXPECT_NE(line.find("\"search_backend\":\"" + std::string(300, 's') + "\""), std::string::npos);
  EXPECT_NE(line.find(std::string(256, 'x') + "...[truncated 1 chars]"), std::string::npos);
}

// The lines as the JSON library writes them; the direct formatter must give
// the same bytes, which readers (log pages, clearing, exports) parse back.
std::string library_audit_line(const AuditEntry& e) {
  using nlohmann::ordered_json;
  auto cut = [](const std::optional<std::string>& s, std::size_t n) {
    return s ? ordered_json(truncate_log_text(*s, n)) : ordered_json(nullptr);
  };
  ordered_json j;
  j["ts"] = e.ts;
  j["client"] = truncate_log_text(e.client, 256);
  j["method"] = truncate_log_text(e.method, 256);
  j["endpoint"] = cut(e.endpoint, 4096);
  j["authed"] = e.authed;
  j["root"] = cut(e.root, 256);
  j["path"] = cut(e.path, 4096);
  j["code"] = e.code;
  if (e.bytes) j["bytes"] = *e.bytes;
  if (e.search_backend) j["search_backend"] = *e.search_backend;
  if (e.search_ms) j["search_ms"] = *e.search_ms;
  if (e.token_id) j["token_id"] = truncate_log_text(*e.token_id, 256);
  if (e.token_name) j["token_name"] = truncate_log_text(*e.token_name, 256);
  if (e.actor) j["actor"] = truncate_log_text(*e.actor, 256);
  if (e.error) j["error"] = truncate_log_text(*e.error, 256);
  return j.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

std::string library_runtime_line(std::optional<LogCategory> category, std::string_view level,
                                 std::string_view message) {
  nlohmann::json j;
  if (category) j["category"] = std::string(log_category_name(*category));
  j["level"] = std::string(level);
  j["message"] = truncate_log_text(message, kLogMessageMaxChars);
  j["ts"] = rfc3339_utc(kAt);
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Texts that exercise escaping, UTF-8 (kept, cut, foreign bytes) and the
// field limits.
std::vector<std::string> awkward_texts() {
  return {
      "",
      "plain",
      "quote \" reverse solidus \\ solidus / end\\",
      "\b\f\n\r\t",
      std::string("nul \0 inside", 12),
      "\x01\x02\x1f\x7f \x1b[0m",
      "日本語 — ü ñ",
      "4-byte \xf0\x9f\x98\x80 x",
      "bad \xff byte",
      "cut \xe2\x82",
      "overlong \xc0\xaf, surrogate \xed\xa0\x80, too big \xf4\x90\x80\x80",
      "\xe2\x82\xac",
      std::string(255, 'a') + "\"",
      std::string(256, 'a'),
      std::string(257, 'a'),
      repeat("\xe2\x82\xac", 256),
      repeat("\xe2\x82\xac", 257),
      repeat("\\\"", 200),
      std::string(4096, 'p'),
      std::string(4097, 'p') + "\n",
      repeat("\xe6\x97\xa5", 4097),
  };
}

TEST(LogRecords, DirectLinesAreTheJsonLibrarysBytes) {
  AuditEntry base = full_entry();
  // Every text in every text field.
  using Field = std::function<void(AuditEntry&, const std::string&)>;
  const std::vector<std::pair<const char*, Field>> fields = {
      {"ts", [](AuditEntry& e, const std::string& t) { e.ts = t.empty() ? "x" : t; }},
      {"client", [](AuditEntry& e, const std::string& t) { e.client = t; }},
      {"method", [](AuditEntry& e, const std::string& t) { e.method = t; }},
      {"endpoint", [](AuditEntry& e, const std::string& t) { e.endpoint = t; }},
      {"root", [](AuditEntry& e, const std::string& t) { e.root = t; }},
      {"path", [](AuditEntry& e, const std::string& t) { e.path = t; }},
      {"search_backend", [](AuditEntry& e, const std::string& t) { e.search_backend = t; }},
      {"token_id", [](AuditEntry& e, const std::string& t) { e.token_id = t; }},
      {"token_name", [](AuditEntry& e, const std::string& t) { e.token_name = t; }},
      {"actor", [](AuditEntry& e, const std::string& t) { e.actor = t; }},
      {"error", [](AuditEntry& e, const std::string& t) { e.error = t; }},
  };
  for (const auto& text : awkward_texts())
    for (const auto& [name, set] : fields) {
      AuditEntry e = base;
      set(e, text);
      ASSERT_EQ(audit_entry_line(e), library_audit_line(e)) << name << " = " << text.substr(0, 40);
    }

  // Every optional field present or absent, and the numbers' extremes.
  for (unsigned mask = 0; mask < (1u << 10); ++mask) {
    AuditEntry e = base;
    auto keep = [&](unsigned bit) { return (mask >> bit) & 1u; };
    if (!keep(0)) e.endpoint.reset();
    if (!keep(1)) e.root.reset();
    if (!keep(2)) e.path.reset();
    if (!keep(3)) e.bytes.reset();
    if (!keep(4)) e.search_backend.reset();
    if (!keep(5)) e.search_ms.reset();
    if (!keep(6)) e.token_id.reset();
    if (!keep(7)) e.token_name.reset();
    if (!keep(8)) e.actor.reset();
    if (!keep(9)) e.error.reset();
    e.authed = mask % 3 == 0;
    e.code = mask % 2 ? 0 : std::numeric_limits<std::uint16_t>::max();
    if (e.bytes) e.bytes = mask % 5 ? 0 : std::numeric_limits<std::uint64_t>::max();
    if (e.search_ms) e.search_ms = mask;
    ASSERT_EQ(audit_entry_line(e), library_audit_line(e)) << "fields " << mask;
  }

  for (const auto& text : awkward_texts()) {
    const std::string long_text = text + std::string(8192, 'm') + text;
    for (const std::string& message : {text, long_text}) {
      SCOPED_TRACE(message.substr(0, 40));
      EXPECT_EQ(runtime_record_line("info", message, kAt), library_runtime_line(std::nullopt, "info", message));
      EXPECT_EQ(runtime_event_line(LogCategory::health, text, message, kAt),
                library_runtime_line(LogCategory::health, text, message));
    }
  }
}

// A record written from a localized message holds it in all four languages
// (a message given as an argument in the same language as the text), beside
// the message in the language of the time of writing that older readers
// show; the line is what the JSON library writes for the same tree.
TEST(LogRecords, ALocalizedRecordHoldsItsMessageInEveryLanguage) {
  constexpr Message kTurned{{"命令执行已{}：{}", "Command execution turned {}: {}", "コマンド実行を{}にしました：{}",
                             "명령 실행을 {}: {}"}};
  constexpr Message kOn{{"开启", "on", "オン", "켰습니다"}};
  const LocalizedText text = localize_all(kTurned, kOn, std::string(9000, 'x'));
  EXPECT_EQ(text.in(Language::en).substr(0, 30), "Command execution turned on: x");
  EXPECT_TRUE(text.in(Language::zh_cn).starts_with("命令执行已开启：xxx"));

  auto library = [&](std::optional<LogCategory> category, Language current) {
    nlohmann::json j;
    if (category) j["category"] = std::string(log_category_name(*category));
    j["level"] = "info";
    j["message"] = truncate_log_text(text.in(current), kLogMessageMaxChars);
    for (Language l : {Language::zh_cn, Language::en, Language::ja, Language::ko})
      j["texts"][std::string(language_json(l))] = truncate_log_text(text.in(l), kLogMessageMaxChars);
    j["ts"] = rfc3339_utc(kAt);
    return j.dump();
  };
  EXPECT_EQ(runtime_record_line("info", text, Language::ja, kAt), library(std::nullopt, Language::ja));
  EXPECT_EQ(runtime_event_line(LogCategory::service, "info", text, Language::zh_cn, kAt),
            library(LogCategory::service, Language::zh_cn));

  // Through the store, in the current language.
  test::TempDir dir;
  auto runtime = open_log_store(dir / "server.log", "runtime");
  set_ui_language(Language::ko);
  write_app_log_line(*runtime, "info", localize_all(kTurned, kOn, "ok"));
  set_ui_language(Language::en);
  std::lock_guard hold(runtime->mutex);
  const auto line = nlohmann::json::parse(runtime->state.recent.back().text);
  EXPECT_EQ(line["message"], "명령 실행을 켰습니다: ok");
  EXPECT_EQ(line["texts"]["en"], "Command execution turned on: ok");
  EXPECT_EQ(line["texts"]["zh-CN"], "命令执行已开启：ok");
}

// What reaches the file is the formatted line with registered secrets and
// token-shaped runs hidden, wherever in the entry they stand.
TEST(LogRecords, AuditLinesReachTheFileMasked) {
  test::TempDir dir;
  auto audit = open_log_store(dir / "audit.log", "audit");
  const std::string secret = "hunter2-secret";
  register_log_secret(*audit, secret);
  const std::string token = std::string(kAgentTokenPrefix) + std::string(43, 'T');
  const std::string session = std::string(kConsoleSessionPrefix) + std::string(42, 'S') + "-";

  AuditEntry e = full_entry();
  e.path = "a/" + token + "/b\t\"q\"";
  e.token_name = "key " + secret + " \xe6\x97\xa5";
  e.error = "session " + session + " 日本";
  write_request_audit_entry(*audit, e);

  std::string want = library_audit_line(e);
  for (const std::string& hidden : {secret, token, session})
    for (std::size_t p; (p = want.find(hidden)) != std::string::npos;) want.replace(p, hidden.size(), "[token hidden]");
  ASSERT_NE(want, library_audit_line(e));
  EXPECT_EQ(test::read_all(dir / "audit.log"), want + "\n");
}

TEST(LogRecords, WritersAppendToTheStoreWithCurrentTime) {
  test::TempDir dir;
  auto runtime = open_log_store(dir / "server.log", "runtime");
  auto audit = open_log_store(dir / "audit.log", "audit");
  const std::string token = std::string(kAgentTokenPrefix) + std::string(43, 'Q');
  // Cut first, masked afterwards: the token near the start is hidden and the
  // marker of the cut stays.
  write_app_log_line(*runtime, "info", "key " + token + " " + std::string(9000, 'y'));
  write_log(*runtime, LogCategory::health, "warning", "probe failed");
  AuditEntry e;
  e.client = "127.0.0.1";
  e.method = "GET";
  e.code = 404;
  write_request_audit_entry(*audit, e);

  const std::regex ts("\"ts\":\"\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\+00:00\"");
  const std::string server = test::read_all(dir / "server.log");
  auto nl = server.find('\n');
  ASSERT_NE(nl, std::string::npos);
  const std::string first = server.substr(0, nl);
  EXPECT_TRUE(first.starts_with("{\"level\":\"info\",\"message\":\"key [token hidden] yyy"));
  EXPECT_NE(first.find("...[truncated 860 chars]\",\"ts\":"), std::string::npos);
  EXPECT_TRUE(std::regex_search(first, ts));
  const std::string second = server.substr(nl + 1);
  EXPECT_TRUE(second.starts_with(
      "{\"category\":\"health\",\"level\":\"warning\",\"message\":\"probe failed\",\"ts\":\""));
  EXPECT_TRUE(std::regex_search(second, ts));
  const std::string line = test::read_all(dir / "audit.log");
  EXPECT_TRUE(line.starts_with("{\"ts\":\"")) << line;
  EXPECT_TRUE(line.ends_with(
      "\",\"client\":\"127.0.0.1\",\"method\":\"GET\",\"endpoint\":null,\"authed\":false,"
      "\"root\":null,\"path\":null,\"code\":404}\n"))
      << line;
  EXPECT_TRUE(std::regex_search(line, ts));
}

}  // namespace
}  // namespace qv
