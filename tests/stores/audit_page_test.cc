#include "core/stores/log_page.h"

#include <gtest/gtest.h>

#include "core/stores/log_records.h"
#include "core/base/secrets.h"
#include "support/scoped_env.h"

using namespace qv::stores;

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

std::string line_at(int second, const std::string& what) {
  AuditEntry e;
  e.ts = rfc3339_utc(sys_days{2026y / 3 / 1} + seconds(second));
  e.client = "127.0.0.1";
  e.method = "GET";
  e.endpoint = what;
  e.code = 200;
  return audit_entry_line(e);
}

std::vector<std::string> texts(const LogPage& page) {
  std::vector<std::string> out;
  for (const auto& e : page.entries) out.push_back(e.text);
  return out;
}

TEST(RuntimeLogSince, GapsAndWindows) {
  test::TempDir dir;
  auto store = open_log_store(dir / "server.log", "runtime");
  for (int i = 1; i <= 1199; ++i) append_log_line(*store, std::to_string(i));
  // recent now holds records 200 to 1,199.
  struct Case {
    std::optional<std::uint64_t> after;
    bool gap;
    std::size_t count;
    std::uint64_t first;
  };
  const Case cases[] = {
      {std::nullopt, false, 1000, 200}, {1199, false, 0, 0},   {1300, true, 1000, 200},
      {198, true, 1000, 200},           {199, false, 1000, 200}, {1000, false, 199, 1001},
      {std::numeric_limits<std::uint64_t>::max(), true, 1000, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.after.value_or(0));
    LogPage page = runtime_log_since(*store, c.after);
    EXPECT_EQ(page.gap, c.gap);
    ASSERT_EQ(page.entries.size(), c.count);
    if (c.count) {
      EXPECT_EQ(page.entries.front().seq, c.first);
      EXPECT_EQ(page.entries.back().seq, 1199u);
    }
    EXPECT_EQ(page.last_seq, 1199u);
    EXPECT_TRUE(page.truncated);  // records 1 to 199 were dropped from memory
    EXPECT_FALSE(page.error);
  }
  {
    std::lock_guard lock(store->mutex);
    store->state.cleared_seq = 1100;
  }
  EXPECT_TRUE(runtime_log_since(*store, 1050).gap);
  EXPECT_FALSE(runtime_log_since(*store, 1100).gap);
}

TEST(RuntimeLogSince, SmallStoreIsWholeAndCarriesTheLastError) {
  test::TempDir dir;
  auto store = open_log_store(dir / "server.log", "runtime");
  EXPECT_FALSE(runtime_log_since(*store, 0).gap);
  append_log_line(*store, "a");
  fs::remove(dir / "server.log");
  fs::create_directories(dir / "server.log");
  append_log_line(*store, "b");
  LogPage page = runtime_log_since(*store, std::nullopt);
  EXPECT_FALSE(page.truncated);
  EXPECT_EQ(texts(page), (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(page.entries[1].persisted);
  ASSERT_TRUE(page.error);
  EXPECT_TRUE(page.error->starts_with("Runtime log write failed: "));
  page = runtime_log_since(*store, 1);
  EXPECT_FALSE(page.gap);
  EXPECT_EQ(texts(page), std::vector<std::string>{"b"});
}

TEST(ReadLogPage, PlacesUnsavedRecordsByTimestamp) {
  test::TempDir dir;
  test::write_all(dir / "audit.log", line_at(1, "one") + "\n" + line_at(3, "three") + "\n");
  auto store = open_log_store(dir / "audit.log", "audit");
  {
    std::lock_guard lock(store->mutex);
    store->state.recent.push_back(BridgeLogLine{3, "audit", line_at(2, "two"), false});
    store->state.last_seq = 3;
  }
  LogPage page = read_log_page(*store, false);
  EXPECT_EQ(texts(page), (std::vector<std::string>{line_at(1, "one"), line_at(2, "two"), line_at(3, "three")}));
  EXPECT_EQ(page.entries[1].persisted, false);
  for (std::size_t i = 0; i < page.entries.size(); ++i) EXPECT_EQ(page.entries[i].seq, i + 1);
  EXPECT_EQ(page.last_seq, 3u);
  EXPECT_FALSE(page.gap);
  EXPECT_FALSE(page.truncated);
  EXPECT_FALSE(page.error);
}

TEST(ReadLogPage, RotatedRecordsFromMemoryWithoutHistoryNeverTwiceWithIt) {
  test::TempDir dir;
  auto store = open_log_store(dir / "audit.log", "audit", 1);  // every append rotates
  for (int s : {1, 2, 3}) append_log_line(*store, line_at(s, "x" + std::to_string(s)));
  // audit.log.2 = x1, audit.log.1 = x2, audit.log = x3.
  const std::vector<std::string> all = {line_at(1, "x1"), line_at(2, "x2"), line_at(3, "x3")};
  EXPECT_EQ(texts(read_log_page(*store, false)), all);
  LogPage hist = read_log_page(*store, true);
  EXPECT_EQ(texts(hist), all);
  EXPECT_FALSE(hist.error);

  // An unreadable rotation: the records in memory fill in for it.
  fs::remove(dir / "audit.log.2");
  fs::create_directories(dir / "audit.log.2");
  hist = read_log_page(*store, true);
  EXPECT_EQ(texts(hist), all);
  EXPECT_EQ(hist.error, "Some local entries could not be read.");

  // A missing rotation is no error.
  fs::remove(dir / "audit.log.2");
  hist = read_log_page(*store, true);
  EXPECT_FALSE(hist.error);
  EXPECT_EQ(texts(hist), (std::vector<std::string>{line_at(2, "x2"), line_at(3, "x3")}));
}

TEST(ReadLogPage, SkipsBadLinesAndMasksWhatItReads) {
  test::TempDir dir;
  auto store = open_log_store(dir / "server.log", "runtime");
  // Written by someone else after the store was opened: nothing of it is
  // in memory.
  const std::string token = std::string(kAgentTokenPrefix) + std::string(43, 'k');
  test::write_all(dir / "server.log", "before\n" + std::string(200'000, 'y') + "\nbad \xff\n\r\nkey " +
                                          token + "\r\r\n\nafter");
  LogPage page = read_log_page(*store, false);
  ASSERT_EQ(page.entries.size(), 4u);
  EXPECT_EQ(texts(page), (std::vector<std::string>{"before", "", "key [token hidden]", "after"}));
  EXPECT_EQ(page.error, "Some local entries could not be read.");
}

TEST(ReadLogPage, LongFileReadsItsLastSixteenMebibytes) {
  test::TempDir dir;
  std::string content(20 * 1024 * 1024, 'p');  // one partial line before the window
  content += "\n";
  for (int i = 0; i < 1500; ++i) content += line_at(i, "/e" + std::to_string(i)) + "\n";
  test::write_all(dir / "audit.log.1", content);
  auto store = open_log_store(dir / "audit.log", "audit");
  LogPage page = read_log_page(*store, true);
  ASSERT_EQ(page.entries.size(), 1500u);
  EXPECT_EQ(page.entries.front().text, line_at(0, "/e0"));
  EXPECT_TRUE(page.truncated);
  EXPECT_FALSE(page.error);

  fs::rename(dir / "audit.log.1", dir / "audit.log");
  store = open_log_store(dir / "audit.log", "audit");
  page = read_log_page(*store, false);
  ASSERT_EQ(page.entries.size(), 1000u);
  EXPECT_EQ(page.entries.front().text, line_at(500, "/e500"));
  EXPECT_EQ(page.entries.back().seq, 1000u);
  EXPECT_TRUE(page.truncated);
}

TEST(LogPage, SerializesFieldsInOrder) {
  LogPage page;
  page.entries = {{1, "audit", "a \"q\"", true}, {2, "audit", "b", false}};
  page.last_seq = 2;
  page.truncated = true;
  EXPECT_EQ(serialize_log_page(page),
            "{\"entries\":[{\"seq\":1,\"kind\":\"audit\",\"text\":\"a \\\"q\\\"\",\"persisted\":true},"
            "{\"seq\":2,\"kind\":\"audit\",\"text\":\"b\",\"persisted\":false}],"
            "\"last_seq\":2,\"gap\":false,\"truncated\":true,\"error\":null}");
  page = LogPage{};
  page.error = "x";
  EXPECT_EQ(serialize_log_page(page),
            "{\"entries\":[],\"last_seq\":0,\"gap\":false,\"truncated\":false,\"error\":\"x\"}");
}

TEST(AuditLineTimestamp, FindsTheFirstTsText) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"{\"ts\":\"2026-01-01T00:00:00+00:00\",\"a\":1}", "2026-01-01T00:00:00+00:00"},
      {"{\"level\":\"info\",\"ts\":\"T\"}", "T"},
      {"{\"ts\":\"\"}", std::nullopt},
      {"{\"ts\":\"open", std::nullopt},
      {"{\"ts\": \"spaced\"}", std::nullopt},
      {"plain", std::nullopt},
  };
  for (const auto& [line, want] : cases) {
    auto got = audit_line_timestamp(line);
    EXPECT_EQ(got ? std::optional<std::string>(*got) : std::nullopt, want) << line;
  }
}

TEST(ReadExportLogs, SelectsTheStoreByExactKind) {
  test::TempDir dir;
  auto audit = open_log_store(dir / "audit.log", "audit");
  auto runtime = open_log_store(dir / "server.log", "runtime");
  append_log_line(*runtime, "r");
  auto r = read_export_logs("runtime", false, *audit, *runtime);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "{\"entries\":[{\"seq\":1,\"kind\":\"runtime\",\"text\":\"r\",\"persisted\":true}],"
                "\"last_seq\":1,\"gap\":false,\"truncated\":false,\"error\":null}");
  EXPECT_TRUE(read_export_logs("audit", true, *audit, *runtime));
  for (const char* bad : {"Audit", "all", ""}) {
    auto e = read_export_logs(bad, false, *audit, *runtime);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error(), "Unknown log type");
  }
}

}  // namespace
}  // namespace qv
