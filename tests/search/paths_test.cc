/*
 * Checks the hash and the path rules beneath the index. Fixed values pin the hash itself, and
 * feeding the same bytes in pieces must then give the result of a single feed. The path tests turn
 * file system paths into relative UTF-8 names or refuse them, extend such names, and strip a base
 * by whole components. Some expectations depend on the path style of the host.
 */
#include <gtest/gtest.h>

#include "core/files/components.h"
#include "core/files/relative_path.h"
#include "core/base/siphash.h"

using namespace qv::files;

namespace qv::search {
namespace {

namespace fs = std::filesystem;

std::uint64_t sip(std::string_view bytes) {
  SipHasher13 h;
  h.write(bytes);
  return h.finish();
}

// Reference values of SipHash-1-3 with both keys zero.
TEST(SipHash13, KnownValues) {
  EXPECT_EQ(sip(""), 0xd1fba762150c532cULL);
  EXPECT_EQ(sip("abc"), 0xc03bc3a0042630f2ULL);
  EXPECT_EQ(sip("0123456789abcdefXYZ"), 0x283e7687cd67183bULL);
  SipHasher13 h;
  h.write_str("root");
  h.write_u64(2);
  EXPECT_EQ(h.finish(), 0xde0afea59650a11dULL);
}

TEST(SipHash13, FeedingInPiecesEqualsFeedingAtOnce) {
  SipHasher13 h;
  h.write("0123");
  h.write("456789abcdef");
  h.write("XYZ");
  EXPECT_EQ(h.finish(), sip("0123456789abcdefXYZ"));
  // Every cut into three pieces: whole words are taken straight from the
  // bytes, the rest through the pending word, whatever the pieces' sizes.
  const std::string text = "\x80\xff the quick brown fox jumps over it";
  // The text starts with bytes above 0x7f, which would spoil the hash if a signed char were
  // widened with its sign.
  const std::uint64_t whole = sip(text);
  for (std::size_t a = 0; a <= text.size(); ++a)
    for (std::size_t b = a; b <= text.size(); ++b) {
      // The cuts include empty pieces at the front, in the middle and at the end, which must leave
      // the hash unchanged.
      SipHasher13 p;
      p.write(std::string_view(text).substr(0, a));
      p.write(std::string_view(text).substr(a, b - a));
      p.write(std::string_view(text).substr(b));
      ASSERT_EQ(p.finish(), whole) << a << " " << b;
    }
}

TEST(SipHash13, PathFeedIgnoresSeparatorsAndDotComponents) {
  auto hp = [](const fs::path& p) {
    SipHasher13 h;
    h.write_path(p);
    return h.finish();
  };
  EXPECT_EQ(hp("/home/u/./docs//x"), hp("/home/u/docs/x"));
  // The two unequal pairs have the same letters in the same order; what differs is where a
  // component ends, so that boundary has to enter the hash.
  EXPECT_NE(hp("/home/u/docs/x"), hp("/home/u/docsx"));
  EXPECT_NE(hp("/home/ab/c"), hp("/home/a/bc"));
}

TEST(IndexRelativePath, AcceptsPlainNamesOnly) {
  EXPECT_EQ(index_relative_path("a/b c/d.txt"), "a/b c/d.txt");
  EXPECT_EQ(index_relative_path(fs::path(u8"文档/ß.md")), "文档/ß.md");
  const char* refused[] = {"", "a/../b", "./a", "/abs"};
  for (const char* r : refused) EXPECT_FALSE(index_relative_path(fs::path(r))) << r;
  // Names only Windows refuses: a request can name them elsewhere.
  for (const char* r : {"a:b", "docs/con.h", "ends-with-dot."})
    EXPECT_EQ(index_relative_path(fs::path(r)).has_value(), kHostPathStyle == PathStyle::posix) << r;
  if (fs::path::preferred_separator == '\\') {
    // An unpaired surrogate has no UTF-8 form.
    EXPECT_FALSE(index_relative_path(fs::path(std::wstring(L"a") + wchar_t(0xD800))));
    EXPECT_EQ(index_relative_path(fs::path("a\\b")), "a/b");
  } else {
    EXPECT_FALSE(index_relative_path(fs::path("caf\xff")));
    // One name holding a backslash, which a request names as it is.
    EXPECT_EQ(index_relative_path(fs::path("a\\b")), "a\\b");
    EXPECT_TRUE(relative_name_fits("docs", "back\\slash.txt"));
    // Controls are names a request can give.
    EXPECT_EQ(index_relative_path(fs::path("x/\x01y")), "x/\x01y");
    EXPECT_EQ(index_relative_path(fs::path("tab\there")), "tab\there");
    EXPECT_EQ(index_relative_path(fs::path("a\xc2\x85")), "a\xc2\x85");
  }
  EXPECT_TRUE(index_relative_path(fs::path("a\xc2\xa0")));
}

TEST(IndexRelativePath, LengthLimitIs8192Bytes) {
  std::string name(255, 'n');
  std::string rel;
  // Thirty names of 255 bytes and 29 slashes make 7679. One more slash gives 7680, and a last name
  // of 512 bytes fills up to exactly 8192.
  for (int i = 0; i < 30; ++i) {
    if (!rel.empty()) rel += '/';
    rel.append(name);
  }
  rel += '/';
  rel.append(8192 - rel.size(), 'x');
  ASSERT_EQ(rel.size(), 8192u);
  EXPECT_TRUE(index_relative_path(fs::path(rel)));
  EXPECT_FALSE(index_relative_path(fs::path(rel + "y")));
  // Appending needs a slash and the name, 8194 bytes in total. An empty base gets no slash, and
  // ".." is refused as a name.
  EXPECT_FALSE(append_relative_name(rel, "z"));
  EXPECT_EQ(append_relative_name("", "z"), "z");
  EXPECT_EQ(append_relative_name("a/b", "z"), "a/b/z");
  EXPECT_FALSE(append_relative_name("a", ".."));
}

TEST(IndexPaths, StripBaseIsComponentWise) {
  EXPECT_EQ(strip_base("/data/docs/a/b", "/data/docs"), fs::path("a/b"));
  EXPECT_EQ(strip_base("/data/docs/a", "/data/docs/"), fs::path("a"));
  // The base itself leaves an empty path, which still counts as a match; "/data/docsx" shares the
  // text but not the component and yields nothing.
  EXPECT_EQ(strip_base("/data/docs", "/data/docs"), fs::path());
  EXPECT_FALSE(strip_base("/data/docsx/a", "/data/docs"));
  EXPECT_FALSE(strip_base("/data", "/data/docs"));
  // The root "/" counts as a component, so 3 removes "/", "data" and "docs". Asking for more than
  // there are leaves an empty path.
  EXPECT_EQ(strip_leading_components("/data/docs/a/b", 3), fs::path("a/b"));
  EXPECT_EQ(strip_leading_components("/data", 5), fs::path());
  EXPECT_EQ(component_count("/data/docs"), 3u);
}

}  // namespace
}  // namespace qv::search
