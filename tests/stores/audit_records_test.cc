#include "core/stores/log_records.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "core/stores/log_store.h"
#include "core/base/secrets.h"
#include "support/golden.h"
#include "support/scoped_env.h"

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
