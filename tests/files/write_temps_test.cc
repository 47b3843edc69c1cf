// Temporary files left by a write that never reached its rename.
#include "core/files/write_temps.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "support/scoped_env.h"

using namespace qv::files;

namespace qv {
namespace {

namespace fs = std::filesystem;

// 32 lower-case hex characters, one of the two accepted token forms.
const std::string kHex(32, 'a');
// The other form, 40 + 3 = 43 characters; the tail brings in - and _, which hex doesn't have.
const std::string kUrl = std::string(40, 'Z') + "-_9";

TEST(WriteTemps, NamesOfBothWritersAndNothingElse) {
  struct Case {
    std::string name;
    bool temp;
  };
  // substr(1) drops one character, giving tokens of 31 and 42, so a length that is off by one must
  // already be refused.
  const Case cases[] = {
      {".velk-" + kHex + ".tmp", true},
      {".velk-" + kUrl + ".tmp", true},
      {".velk-" + kHex.substr(1) + ".tmp", false},
      {".velk-" + std::string(32, 'A') + ".tmp", false},  // upper-case hex is not ours
      {".velk-" + kUrl.substr(1) + ".tmp", false},
      {"velk-" + kHex + ".tmp", false},
      {".velk-" + kHex + ".tmp.txt", false},
      {"notes.txt", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_write_temp_name(c.name), c.temp) << c.name;
}

TEST(WriteTemps, SweepRemovesOnlyOldUnclaimedPlainFiles) {
  test::TempDir dir;
  const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(5);
  const auto make = [&](const std::string& name, bool aged) {
    test::write_all(dir / name, "partial");
    // Set after the write, since writing puts the time back to now.
    if (aged) fs::last_write_time(dir / name, old);
  };
  const std::string stale1 = ".velk-" + kHex + ".tmp", stale2 = ".velk-" + kUrl + ".tmp";
  const std::string fresh = ".velk-" + std::string(32, 'b') + ".tmp";
  const std::string claimed = ".velk-" + std::string(32, 'c') + ".tmp";
  const std::string folder = ".velk-" + std::string(32, 'd') + ".tmp";
  make(stale1, true);
  make(stale2, true);
  make(fresh, false);
  make(claimed, true);
  make("keep.txt", true);
  fs::create_directory(dir / folder);  // a folder is never a write's temporary file, whatever its age

  // Must stay alive through the sweep: this file is as old as the stale ones, and only the claim
  // keeps it.
  WriteTempClaim in_use(claimed);
  // Two of the six entries go, stale1 and stale2; fresh is too new and keep.txt has the wrong kind
  // of name.
  EXPECT_EQ(remove_stale_write_temps(dir.path()), 2u);
  EXPECT_FALSE(fs::exists(dir / stale1));
  EXPECT_FALSE(fs::exists(dir / stale2));
  for (const auto& kept : {fresh, claimed, std::string("keep.txt"), folder}) EXPECT_TRUE(fs::exists(dir / kept)) << kept;
}

}  // namespace
}  // namespace qv
