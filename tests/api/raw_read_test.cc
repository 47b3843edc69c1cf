/*
 * Checks, on plain values and without a file or a server, how a path's extension picks the content
 * type of a raw answer and how a file's time and size form its version tag.
 */
#include "core/api/raw_read.h"

#include <gtest/gtest.h>

namespace qv::api {
namespace {

// Case is ignored and only the last extension counts, so "archive.tar.gz" is judged by "gz".
// Anything not known, HTML and scripts included, falls back to application/octet-stream.
TEST(ContentType, ByExtension) {
  const std::pair<std::string, std::string> cases[] = {
      {"REPORT.TXT", "text/plain; charset=utf-8"},
      {"notes.Md", "text/plain; charset=utf-8"},
      {"dir/data.JSONL", "application/json; charset=utf-8"},
      {"a\\b\\x.csv", "text/csv; charset=utf-8"},
      {"p.jpeg", "image/jpeg"},
      {"i.svg", "image/svg+xml"},
      {"archive.tar.gz", "application/octet-stream"},
      {"noext", "application/octet-stream"},
      {".profile", "application/octet-stream"},
      {"ends.", "application/octet-stream"},
      {"page.html", "application/octet-stream"},
      {"x.js", "application/octet-stream"},
      {"dir/", "application/octet-stream"},
      {"..", "application/octet-stream"},
      {"bad.\xff", "application/octet-stream"},
      {"r.PDF", "application/pdf"},
      // Longer than every known extension, or one of them with more after it.
      {"x.jsonlx", "application/octet-stream"},
      {"x.markdown", "application/octet-stream"},
      {"x.tx", "application/octet-stream"},
      {"x.\xc3\x84", "application/octet-stream"},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(content_type_for_extension(path), want) << path;
}

TEST(Etag, SizeAndNanosecondsSince1970) {
  // The count for 1970 on the input's scale of 100 ns steps: 10,000,000 steps later is one second,
  // or 1000000000 ns. Earlier times give 0.
  const std::uint64_t epoch = 116444736000000000ull;
  EXPECT_EQ(format_etag(epoch + 10'000'000, 10), "10-1000000000");
  EXPECT_EQ(format_etag(epoch - 1, 10), "10-0");
  EXPECT_EQ(format_etag(epoch, 0), "0-0");
  EXPECT_EQ(format_etag(epoch + 1, 5), "5-100");
  // The fraction keeps its nine digits after whole seconds.
  EXPECT_EQ(format_etag(epoch + 10'000'001, 7), "7-1000000100");
  EXPECT_EQ(format_etag(epoch + 1'767'225'600'123'456'7ull, 18446744073709551615ull),
            "18446744073709551615-1767225600123456700");
  // Past 64 bits of nanoseconds.
  EXPECT_EQ(format_etag(~0ull, 1), "1-1833029933770955161500");
  // This form takes nanoseconds since 1970 already, so nothing is multiplied; a negative time
  // gives 0 here too.
  EXPECT_EQ(format_etag_unix_ns(1'000'000'001, 3), "3-1000000001");
  EXPECT_EQ(format_etag_unix_ns(-5, 3), "3-0");
}

}  // namespace
}  // namespace qv::api
