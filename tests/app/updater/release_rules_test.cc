// The updater's pure rules: release versions and which is newer, the
// manifest reader, the facility's date text, the language argument, the
// change log's time stamp and the download's progress reports.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/updater/changelog.h"
#include "app/updater/release_feed.h"
#include "app/updater/release_version.h"
#include "app/updater/update_install.h"

namespace qv::app::updater {
namespace {

// A version is three dot-separated numbers, read after blanks around it and leading "v" or "V"
// letters are dropped. Digits alone make a number, so "1.+2.3" and "1..3" are refused. The largest
// part accepted is 2^64 - 1; one more is a refusal, not a wrap to 0.
TEST(ReleaseVersion, ParsesAndComparesLikeTheManifestRules) {
  struct Case {
    const char* text;
    bool valid;
    // Compared for valid rows only; the zeros of a refused row are filler.
    std::uint64_t major, minor, patch;
    bool prerelease;
  };
  const Case cases[] = {
      {"1.2.3", true, 1, 2, 3, false},
      {"  vV1.2.3 ", true, 1, 2, 3, false},
      {"1.2.3+build", true, 1, 2, 3, false},
      {"1.2.3+build-7", true, 1, 2, 3, true},  // a "-" after "+" still marks it
      {"1.2.3-rc.1", true, 1, 2, 3, true},
      {"18446744073709551615.0.0", true, 18446744073709551615ull, 0, 0, false},
      {"18446744073709551616.0.0", false, 0, 0, 0, false},
      {"1.2", false, 0, 0, 0, false},
      {"1.2.3.4", false, 0, 0, 0, false},
      {"1.2.x", false, 0, 0, 0, false},
      {"1..3", false, 0, 0, 0, false},
      {"", false, 0, 0, 0, false},
      {"vv", false, 0, 0, 0, false},
      {"1.+2.3", false, 0, 0, 0, false},
  };
  for (const auto& c : cases) {
    auto v = parse_release_version(c.text);
    ASSERT_EQ(v.has_value(), c.valid) << c.text;
    if (!v) continue;
    EXPECT_EQ(v->major, c.major) << c.text;
    EXPECT_EQ(v->minor, c.minor) << c.text;
    EXPECT_EQ(v->patch, c.patch) << c.text;
    EXPECT_EQ(v->prerelease, c.prerelease) << c.text;
  }

  struct Newer {
    const char *latest, *current;
    bool newer;
  };
  // Parts compare as numbers: 0.10.0 is newer than 0.9.9 although its text sorts earlier. With
  // equal numbers a release beats a prerelease, but two prereleases have no order, so rc.2 is not
  // offered over rc.1. Text that does not parse, on either side, gives false.
  const Newer order[] = {
      {"v0.6.4", "0.6.4", false},       {"0.6.4", "0.6.4-beta.1", true}, {"0.6.5-rc.1", "0.6.4", true},
      {"0.6.4-rc.2", "0.6.4-rc.1", false}, {"0.6.4-rc.1", "0.6.4", false}, {"0.10.0", "0.9.9", true},
      {"0.6.3", "0.6.4", false},        {"1.2", "0.6.4", false},          {"0.7.0", "garbage", false},
  };
  for (const auto& o : order) EXPECT_EQ(is_newer_release(o.latest, o.current), o.newer) << o.latest << " vs " << o.current;
}

TEST(ReleaseVersion, ManifestVersionsAndTheInstallerNameTheyGive) {
#ifdef _WIN32
  const std::string suffix = "-setup.exe";
#else
  const std::string suffix = "-setup";
#endif
  struct Case {
    // A std::string, because one row holds a NUL, where a C string would end.
    std::string text;
    const char* name;  // none: refused
  };
  // "1.2.3-" takes six characters, so this text is exactly kVersionTextLimit long, and the row
  // with one more "a" is one over.
  const std::string longest = "1.2.3-" + std::string(kVersionTextLimit - 6, 'a');
  // The result names a file, so a separator, an inner blank, a NUL or a non-ASCII byte refuses the
  // whole text, even in the prerelease part that the name leaves out.
  const Case cases[] = {
      {" v1.2.3 ", "Quorvane-1.2.3"},
      {"0.7.0-rc.1+build.5", "Quorvane-0.7.0"},  // only the numbers name the file
      {"18446744073709551615.0.1", "Quorvane-18446744073709551615.0.1"},
      {longest, "Quorvane-1.2.3"},
      {longest + "a", nullptr},
      {"", nullptr},
      {"vv", nullptr},
      {"1.2", nullptr},
      {"1.2.3-a/b", nullptr},
      {"1.2.3-a\\b", nullptr},
      {"1.2.3-a b", nullptr},
      {std::string("1.2.3\0", 6), nullptr},
      {"1.2.3-\xc3\xa9", nullptr},
  };
  for (const auto& c : cases) {
    auto name = installer_file_name(c.text);
    ASSERT_EQ(name.has_value(), c.name != nullptr) << c.text;
    if (name) {
      EXPECT_EQ(*name, c.name + suffix) << c.text;
    }
  }
}

TEST(StaticManifest, ReadsTheThreeKeysAndIgnoresTheRest) {
  auto m = parse_static_manifest(
      R"({"version":"v0.7.0","notes":"Fixes","pub_date":"2026-12-01T08:05:00Z","platforms":{"windows-x86_64":{}}})");
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->version, "v0.7.0");
  EXPECT_EQ(m->notes, "Fixes");
  EXPECT_EQ(m->pub_date, "2026-12-01T08:05:00Z");

  // A null value and an absent key read alike: both leave the field empty.
  auto bare = parse_static_manifest(R"({"version":"0.7.0","notes":null})");
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->notes);
  EXPECT_FALSE(bare->pub_date);

  EXPECT_EQ(parse_static_manifest(R"({"notes":"x"})").error(), "missing field `version`");
  EXPECT_NE(parse_static_manifest("[1]").error().find("struct StaticReleaseManifest"), std::string::npos);
  EXPECT_NE(parse_static_manifest(R"({"version":7})").error().find("invalid type: integer `7`"), std::string::npos);
  EXPECT_FALSE(parse_static_manifest("{not json"));
}

// The text is in UTC: 10:05 at +02:00 becomes 8:05. The hour has no leading zero, the fraction
// drops trailing zeros but keeps one digit (.250 gives .25, none gives .0), and a text that is no
// date comes back unchanged.
TEST(StaticManifest, FacilityDateText) {
  EXPECT_EQ(facility_date_text("2025-03-01T08:05:00Z"), "2025-03-01 8:05:00.0 +00:00:00");
  EXPECT_EQ(facility_date_text("2025-03-01T10:05:00.250+02:00"), "2025-03-01 8:05:00.25 +00:00:00");
  EXPECT_EQ(facility_date_text("yesterday"), "yesterday");
}

TEST(ChangelogArgs, LanguageArgumentShapes) {
  using nlohmann::json;
  EXPECT_EQ(parse_language_arg(json("ja")).value(), Language::ja);
  EXPECT_EQ(parse_language_arg(json::parse(R"({"zh-CN":null})")).value(), Language::zh_cn);
  EXPECT_NE(parse_language_arg(json("zh-cn")).error().find("unknown variant"), std::string::npos);
  // An object counts only with a single key whose value is null, so an empty one, two keys and
  // {"en":1} get the same refusal as a number, null or an array.
  for (const char* bad : {R"({})", R"({"en":null,"ja":null})", R"({"en":1})", "3", "null", R"(["en"])"})
    EXPECT_EQ(parse_language_arg(json::parse(bad)).error(), "invalid type: expected a string or a map with a single key")
        << bad;
}

TEST(ChangelogArgs, SyncedAtUsesTheShortestExactFraction) {
  using namespace std::chrono;
  const auto base = sys_days{2026y / 12 / 31} + 9h + 21min + 33s;
  // The fraction grows in groups of three digits: none for whole seconds, then 3, 6 or 9,
  // whichever first holds the value exactly, so 120 ms is .120 and not .12.
  EXPECT_EQ(synced_at_text(base), "2026-12-31T09:21:33+00:00");
  EXPECT_EQ(synced_at_text(base + 120ms), "2026-12-31T09:21:33.120+00:00");
  EXPECT_EQ(synced_at_text(base + 5us), "2026-12-31T09:21:33.000005+00:00");
  EXPECT_EQ(synced_at_text(time_point_cast<system_clock::duration>(base + 7ns)), "2026-12-31T09:21:33.000000007+00:00");
}

TEST(DownloadProgress, ReportsByBytesTimeAndTheLastByte) {
  using namespace std::chrono;
  const auto start = ProgressTracker::Clock::now();
  // 100 chunks of 1,000 bytes within 100 ms: a report after the 66th
  // chunk, and after the 100th only when the size is known.
  for (std::optional<std::uint64_t> total : {std::optional<std::uint64_t>(100'000), std::optional<std::uint64_t>()}) {
    ProgressTracker t(start);
    std::vector<std::uint64_t> reported;
    // Chunks come 0.9 ms apart, so the last arrives at 90 ms. 65,000 bytes give no report and
    // 66,000 do; another report by bytes would need about as many again, beyond the 100,000 sent.
    // With a known total, reaching it reports once more.
    for (int i = 1; i <= 100; ++i)
      if (auto r = t.on_chunk(1'000, total, start + microseconds(i * 900))) {
        EXPECT_EQ(r->total, total);
        reported.push_back(r->downloaded);
      }
    if (total) EXPECT_EQ(reported, (std::vector<std::uint64_t>{66'000, 100'000}));
    else EXPECT_EQ(reported, (std::vector<std::uint64_t>{66'000}));
    auto v = t.verifying();
    EXPECT_EQ(v.stage, "verifying");
    EXPECT_EQ(v.downloaded, 100'000u);
    EXPECT_EQ(v.total, 100'000u);  // the received count when no size is known
  }
  ProgressTracker slow(start);
  // Twenty bytes are far below the byte step, so the report at 121 ms comes from the time passed.
  EXPECT_FALSE(slow.on_chunk(10, std::nullopt, start + 50ms));
  EXPECT_TRUE(slow.on_chunk(10, std::nullopt, start + 121ms));
  EXPECT_EQ(serialize_update_progress({"downloading", 20, std::nullopt}),
            R"({"stage":"downloading","downloaded":20,"total":null})");
}

}  // namespace
}  // namespace qv::app::updater
