/*
 * Checks the page files built into the program: their Brotli streams unpack to whole files, lookup
 * takes the exact path, and the script hashes match the scripts. The tests walk PageAssets::list()
 * for the stored streams and ask PageAssets::get() for the unpacked bytes, so a newly embedded
 * file is covered without a change here.
 */
#include "app/base/embedded_assets.h"

#include <gtest/gtest.h>

#include <set>

#include "core/base/digest.h"
#include "core/base/encoding.h"

namespace qv::app {
namespace {

TEST(EmbeddedPage, ScriptHashesAreExactlyTheEmbeddedScripts) {
  std::set<std::string> expected;
  for (const auto& f : PageAssets::list()) {
    if (!f.path.ends_with(".js")) continue;
    auto bytes = PageAssets::get(f.path);
    ASSERT_TRUE(bytes) << f.path;
    auto digest = sha256_digest_hex(*bytes).digest;
    // The form of a Content-Security-Policy source, single quotes included.
    expected.insert("'sha256-" + base64_encode(digest) + "'");
  }
  ASSERT_FALSE(expected.empty());
  auto hashes = PageAssets::script_hashes("/index.html");
  EXPECT_TRUE(std::is_sorted(hashes.begin(), hashes.end()));
  EXPECT_EQ(std::set<std::string>(hashes.begin(), hashes.end()), expected);
  // The set above hides duplicates; comparing the sizes catches a hash listed twice.
  EXPECT_EQ(hashes.size(), expected.size());
  // 8 characters of "'sha256-", 44 of Base64 for a 32-byte digest and the closing quote make 53.
  for (const auto& h : hashes) EXPECT_EQ(h.size(), 53u) << h;
}

TEST(EmbeddedPage, EveryFileIsStoredCompressedAndComesBackWhole) {
  bool saw_png = false;
  for (const auto& f : PageAssets::list()) {
    EXPECT_TRUE(f.path == "/index.html" || f.path.starts_with("/assets/")) << f.path;
    auto bytes = PageAssets::get(f.path);
    ASSERT_TRUE(bytes) << f.path;
    // The stored bytes are a Brotli stream, never the file itself.
    EXPECT_NE(std::string_view(reinterpret_cast<const char*>(f.brotli.data()), f.brotli.size()), *bytes);
    if (f.path.ends_with(".png")) {
      saw_png = true;
      // The length is passed explicitly so that the comparison covers the full eight-byte PNG
      // signature.
      EXPECT_EQ(bytes->substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    }
  }
  EXPECT_TRUE(saw_png);
  auto index = PageAssets::get("/index.html");
  ASSERT_TRUE(index);
  EXPECT_NE(index->find("<div id=\"root\"></div>"), std::string::npos);
  EXPECT_NE(index->find("class=\"dark\""), std::string::npos);
}

TEST(EmbeddedPage, LookupIsExact) {
  EXPECT_FALSE(PageAssets::get("index.html"));
  EXPECT_FALSE(PageAssets::get("/INDEX.HTML"));
  EXPECT_FALSE(PageAssets::get("/assets"));
}

TEST(Brotli, DamagedStreamsAreRefused) {
  auto f = PageAssets::list().front();
  std::vector<unsigned char> cut(f.brotli.begin(), f.brotli.begin() + f.brotli.size() / 2);
  EXPECT_FALSE(brotli_decompress(cut));
  std::vector<unsigned char> extra(f.brotli.begin(), f.brotli.end());
  // One byte after the end of a complete stream must fail too, not be ignored.
  extra.push_back(0);
  EXPECT_FALSE(brotli_decompress(extra));
  EXPECT_TRUE(brotli_decompress(f.brotli));
}

}  // namespace
}  // namespace qv::app
