// The migration record: its strict reader and its fixed written form.

// g++ 12 at -O3 reports the string concatenations of the record texts
// below as overlapping copies (a known false positive of -Wrestrict).
#pragma GCC diagnostic ignored "-Wrestrict"
#include <string>

#include <gtest/gtest.h>

#include "core/base/language.h"
#include "service/takeover/migration_record.h"
#include "support/scoped_env.h"

namespace qv::service::takeover {
namespace {

constexpr const char* kWatchdog = "VelkFileBridge Watchdog";
constexpr const char* kApi = "VelkFileBridge API";
constexpr const char* kTunnel = "VelkFileBridge Tunnel";

std::string record_with(const std::string& tasks, const std::string& extra = "") {
  return R"({"schema_version":1,"phase":"active","created_at":"2026-01-01T00:00:00+00:00","tasks":)" + tasks +
         extra + "}";
}
std::string task(const std::string& name, const std::string& extra = "") {
  return R"({"name":")" + name + R"(","exists":true,"enabled":true,"running":false)" + extra + "}";
}
const std::string kThree = "[" + task(kWatchdog) + "," + task(kApi) + "," + task(kTunnel) + "]";

TEST(MigrationRecord, RefusesWhatIsNotAWholeRecord) {
  set_ui_language(Language::en);
  const std::string corrupted = "The migration snapshot is corrupted";
  const std::string invalid = "The migration snapshot format is invalid";
  struct Case {
    std::string text, error;
  } cases[] = {
      {record_with(kThree) + " x", corrupted},
      {R"({"schema_version":1,"schema_version":1,"phase":"a","created_at":"","tasks":[]})", corrupted},
      {record_with("[" + task(kWatchdog, R"(,"exists":true)") + "," + task(kApi) + "," + task(kTunnel) + "]"),
       corrupted},
      {record_with("[" + task(kWatchdog, R"(,"xml":5)") + "," + task(kApi) + "," + task(kTunnel) + "]"), corrupted},
      {R"({"schema_version":1,"phase":"a","tasks":[]})", corrupted},
      {"[]", corrupted},
      {R"({"schema_version":2,"phase":"a","created_at":"","tasks":)" + kThree + "}", invalid},
      {record_with("[" + task(kWatchdog) + "," + task(kApi) + "]"), invalid},
      {record_with("[" + task(kWatchdog) + "," + task(kApi) + "," + task(kTunnel) + "," + task(kApi) + "]"),
       invalid},
      {record_with("[" + task(kWatchdog) + "," + task(kApi) + "," + task(kApi) + "]"), invalid},
      {record_with("[" + task(kWatchdog) + "," + task(kApi) + "," + task("VelkFileBridge tunnel") + "]"), invalid},
  };
  for (const Case& c : cases) {
    auto r = parse_migration_record(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
  test::TempDir dir;
  auto missing = load_migration_record(dir.path());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "There is no migration snapshot to restore");
}

TEST(MigrationRecord, WritesFixedOrderWithSortedSnapshotAndDropsUnknownKeys) {
  auto r = parse_migration_record(record_with(
      "[" + task(kWatchdog, R"(,"note":1)") + "," + task(kApi) + "," + task(kTunnel) + "]",
      R"(,"extra":true,"prior_funnel":{"Web":{"b":1,"a":{"z":1,"y":2}}})"));
  ASSERT_TRUE(r) << r.error();
  std::string text = migration_record_text(*r);
  EXPECT_EQ(text.back(), '}');
  EXPECT_EQ(text.find("extra"), std::string::npos);
  EXPECT_EQ(text.find("note"), std::string::npos);
  EXPECT_NE(text.find(R"("prior_funnel": {
    "Web": {
      "a": {
        "y": 2,
        "z": 1
      },
      "b": 1)"),
            std::string::npos)
      << text;
  EXPECT_TRUE(text.starts_with(R"({
  "schema_version": 1,
  "phase": "active",
  "created_at": "2026-01-01T00:00:00+00:00",
  "tasks": [
    {
      "name": "VelkFileBridge Watchdog",
      "exists": true,
      "enabled": true,
      "running": false,
      "xml": ""
    },)"))
      << text;

  auto bare = parse_migration_record(record_with(kThree));
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->prior_funnel.is_null());
  EXPECT_TRUE(migration_record_text(*bare).ends_with("\"prior_funnel\": null\n}"));
}

}  // namespace
}  // namespace qv::service::takeover
