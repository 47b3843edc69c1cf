// The release feed on Windows, under Wine against the loopback HTTPS
// server that CMake runs around these suites (tests/stand-ins/https_server.py,
// its CA trusted in the prefix's root store): the manifest read through
// WinHTTP with no trust roots of the test's own, the installer streamed to
// the disk and kept only once its signature holds there.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "app/updater/minisign_signer.h"
#include "app/updater/release_feed.h"
#include "core/base/encoding.h"
#include "support/https_standin.h"
#include "support/scoped_env.h"

namespace qv::app::updater {
namespace {

namespace fs = std::filesystem;

// A folder that was never created counts as empty, so a download may fail before or after making
// it.
bool holds_nothing(const fs::path& folder) { return !fs::exists(folder) || fs::is_empty(folder); }

class ReleaseFeedOnTestServer : public test::HttpsStandinTest {
 protected:
  // A manifest offering 0.7.0 with its installer at /files/NAME, or at
  // `elsewhere` (whose file the signature then does not name), signed over
  // `signed_bytes`.
  void offer(const std::string& name, const std::string& signed_bytes, const std::string& elsewhere = "") {
    const std::string file = elsewhere.empty() ? "\tfile:" + name : "";
    // The signature file also signs this trusted comment, so its tab-separated fields cannot be
    // altered without breaking it.
    const std::string signature =
        signer_.sign(as_bytes(signed_bytes), true, "timestamp:1767225600" + file + "\tversion:0.7.0");
    const std::string url = elsewhere.empty() ? server_->url("trusted", "/files/" + name) : elsewhere;
    // The entry is filed under the key of the platform the test was built for, so that the check
    // finds an installer for itself.
    const nlohmann::json m = {{"version", "0.7.0"},
                              {"notes", "Faster checks"},
                              {"pub_date", "2026-12-30T10:00:00Z"},
                              {"platforms", {{std::string(this_platform_key()), {{"url", url}, {"signature", signature}}}}}};
    // The name is fixed, so each offer replaces the one before.
    server_->put("latest.json", m.dump());
  }
  ReleaseFeed feed() {
    auto f = ReleaseFeed::build({server_->url("trusted", "/files/latest.json"), signer_.public_key_setting(),
                                 "Quorvane/0.6.4", std::nullopt},
                                std::chrono::seconds(20));
    EXPECT_TRUE(f) << f.error();
    return std::move(*f);
  }

  // Made anew for each test. feed() hands out its public key and offer() signs with it, so the two
  // always match.
  test::TestSigner signer_;
  test::TempDir tmp_;
};

TEST_F(ReleaseFeedOnTestServer, TheCheckFindsTheReleaseAndItsDownloadIsKeptOnceVerified) {
  std::string installer(200'000, '\0');
  // Since 7 is odd, the pattern runs through all 256 byte values before it repeats (byte 37 is
  // 259, stored as 3). Zero bytes and line ends are thus included, and any handling as text would
  // show.
  for (std::size_t i = 0; i < installer.size(); ++i) installer[i] = static_cast<char>(i * 7);
  server_->put("setup.exe", installer);
  offer("setup.exe", installer);

  // Two layers: the outer value tells whether the check worked, the inner one whether there is a
  // newer release. The running version 0.7.0 below gives a check that works and finds nothing.
  auto found = feed().check("0.6.4");
  ASSERT_TRUE(found) << found.error().text;
  ASSERT_TRUE(*found);
  EXPECT_EQ((*found)->version, "0.7.0");
  EXPECT_EQ((*found)->notes, "Faster checks");
  EXPECT_EQ((*found)->url, server_->url("trusted", "/files/setup.exe"));
  auto none = feed().check("0.7.0");
  ASSERT_TRUE(none) << none.error().text;
  EXPECT_FALSE(*none) << "nothing newer than the running version";

  std::size_t streamed = 0;
  bool completed = false;
  // feed() builds a new object here, so the download depends only on the release passed in. The
  // callback gets the size of each piece, not a running total, which is why the test adds them up.
  auto got = feed().download(**found, tmp_ / "update", [&](std::size_t n, std::optional<std::uint64_t> total) {
    streamed += n;
    EXPECT_EQ(total, installer.size());
  }, [&] { completed = true; });
  ASSERT_TRUE(got) << got.error().text;
  // The file is named after the version, not after "setup.exe" in the address.
  EXPECT_EQ(got->file, tmp_ / "update" / "Quorvane-0.7.0-setup.exe");
  EXPECT_EQ(got->size, installer.size());
  EXPECT_EQ(streamed, installer.size());
  EXPECT_TRUE(completed);
  // Compared inside EXPECT_TRUE so that a mismatch does not print 200,000 bytes.
  EXPECT_TRUE(test::read_all(got->file) == installer);
}

TEST_F(ReleaseFeedOnTestServer, ADownloadThatFailsLeavesNothingBehind) {
  server_->put("tampered.exe", "the installer with one byte changed");
  server_->put("plain.exe", "served over plain http");
  struct Case {
    const char* name;
    std::string file, signed_bytes, url;
    FeedError::Kind kind;
  };
  // The first row is signed correctly, but over "unchanged" where the server sends "changed". In
  // the other two the signature fits the served bytes, so only the connection can be the reason
  // for refusing.
  const Case cases[] = {
      {"signature over other bytes", "tampered.exe", "the installer with one byte unchanged", "",
       FeedError::Kind::signature},
      {"redirect to plain http", "plain.exe", "served over plain http",
       server_->url("trusted", "/redirect?to=" + server_->url("plain", "/files/plain.exe")), FeedError::Kind::network},
      {"untrusted certificate", "plain.exe", "served over plain http", server_->url("stranger", "/files/plain.exe"),
       FeedError::Kind::network},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    offer(c.file, c.signed_bytes, c.url);
    auto found = feed().check("0.6.4");
    // The manifest itself is sound in every row, so the check has to succeed and the failure has
    // to come from the download.
    ASSERT_TRUE(found && *found) << (found ? "no release" : found.error().text);
    auto got = feed().download(**found, tmp_ / "update", nullptr, nullptr);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, c.kind) << got.error().text;
    // The rows share one folder, so a file left by one would also fail the rows after it.
    EXPECT_TRUE(holds_nothing(tmp_ / "update"));
  }
}

}  // namespace
}  // namespace qv::app::updater
