/*
 * Checks the text forms of bytes, digests and times against fixed vectors, and by round trips
 * where a decoder exists. Decoders answer malformed input with an empty optional, so the refusal
 * cases test for no value. The one-call SHA-256 is also compared with the streaming digest, whose
 * raw result goes through the hex encoder first.
 */
#include "core/base/encoding.h"

#include <gtest/gtest.h>

#include "core/base/digest.h"
#include "core/base/time.h"
#include "platform/sha256_stream.h"

namespace qv {
namespace {

TEST(Base64, Rfc4648Vectors) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, coded] : cases) {
    EXPECT_EQ(base64_encode(as_bytes(plain)), coded);
    auto back = base64_decode(coded);
    ASSERT_TRUE(back);
    EXPECT_EQ(std::string(back->begin(), back->end()), plain);
  }
}

TEST(Base64, UrlSafeWithoutFill) {
  // These bytes split into the six-bit groups 62, 63, 62, 63, the two values for which the
  // standard and URL-safe alphabets differ.
  const std::uint8_t bytes[] = {0xfb, 0xff, 0xbf};
  EXPECT_EQ(base64url_encode_nopad(bytes), "-_-_");
  EXPECT_EQ(base64_encode(bytes), "+/+/");
  EXPECT_EQ(base64url_encode_nopad(as_bytes("fo")), "Zm8");
  // Refused in turn: padding, a lone character (six bits, less than a byte), and a character of
  // the standard alphabet.
  for (const char* bad : {"Zm8=", "Z", "Zm+v", "Zm9"}) {
    // "Zm9" decodes only if its spare bits are zero: they are not.
    EXPECT_FALSE(base64url_decode_nopad(bad)) << bad;
  }
}

// Encoding writes lower case and keeps leading zeros, while decoding takes upper case too. An odd
// length or a non-hex character is refused.
TEST(Hex, RoundTripAndRefusals) {
  const std::uint8_t bytes[] = {0x00, 0x0a, 0xff};
  EXPECT_EQ(hex_lower(bytes), "000aff");
  EXPECT_EQ(*hex_decode("000AFF"), std::vector<std::uint8_t>(bytes, bytes + 3));
  EXPECT_FALSE(hex_decode("abc"));
  EXPECT_FALSE(hex_decode("zz"));
}

TEST(Sha256, KnownDigests) {
  EXPECT_EQ(sha256_digest_hex("").hex, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_digest_hex("abc").hex, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The FIPS million-"a" vector, and the same answers as the streaming
  // digest (other code) around the padding's block boundaries, for a
  // bearer's length and for long inputs.
  EXPECT_EQ(sha256_digest_hex(std::string(1'000'000, 'a')).hex,
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  // Padding adds at least nine bytes, so 55 is the longest text that fits one 64-byte block and 56
  // needs a second.
  for (std::size_t n : {std::size_t{43}, std::size_t{55}, std::size_t{56}, std::size_t{64}, std::size_t{1'023},
                        std::size_t{1'024}, std::size_t{1'025}, std::size_t{1} << 20}) {
    std::string text(n, '\0');
    // Varied bytes make a swapped or repeated block change the digest, which a uniform fill could
    // hide.
    for (std::size_t i = 0; i < n; ++i) text[i] = static_cast<char>((i * 131) >> 3);
    platform::Sha256Stream stream;
    // 1000 is not a multiple of 64, so a full piece leaves 40 bytes over for the next update to
    // continue from. substr() shortens the last piece.
    for (std::size_t at = 0; at < n; at += 1000) stream.update(std::string_view(text).substr(at, 1000));
    EXPECT_EQ(sha256_digest_hex(text).hex, hex_lower(stream.finish())) << n << " bytes";
  }
  EXPECT_TRUE(constant_time_equal("abc", "abc"));
  EXPECT_FALSE(constant_time_equal("abc", "abd"));
  EXPECT_FALSE(constant_time_equal("abc", "ab"));
}

TEST(Rfc3339, UtcTextHasWholeSecondsAndNumericOffset) {
  using namespace std::chrono;
  // The 999 milliseconds show that the fraction is cut off, not rounded: the text says 07, not 08.
  // Comparisons with the parsed time therefore floor this value to seconds.
  SystemTime t = sys_days(year(2026) / 12 / 31) + hours(9) + minutes(5) + seconds(7) + milliseconds(999);
  EXPECT_EQ(rfc3339_utc(t), "2026-12-31T09:05:07+00:00");
  auto back = parse_rfc3339("2026-12-31T09:05:07+00:00");
  ASSERT_TRUE(back);
  EXPECT_EQ(floor<seconds>(*back), floor<seconds>(t));
  EXPECT_EQ(*parse_rfc3339("2026-12-31T10:05:07+01:00"), *back);
  EXPECT_EQ(floor<seconds>(*parse_rfc3339("2026-12-31T09:05:07.25Z")), floor<seconds>(t));
  // The offset is required and needs its colon; a date alone or month 13 is refused as well.
  for (const char* bad : {"", "2026-12-31", "2026-13-01T00:00:00Z", "2026-12-31T09:05:07", "2026-12-31T09:05:07+0100"})
    EXPECT_FALSE(parse_rfc3339(bad)) << bad;
  // A local text parses back to the same instant.
  EXPECT_EQ(floor<seconds>(*parse_rfc3339(rfc3339_local(t))), floor<seconds>(t));
}

// One malformed escape refuses the whole text instead of passing the percent sign through. Hex
// digits may be in either case.
TEST(PercentDecode, StrictNeedsAnEscapeAfterEveryPercent) {
  EXPECT_EQ(percent_decode_strict("plugin%3Awindow%7Cis_visible"), "plugin:window|is_visible");
  EXPECT_EQ(percent_decode_strict("get_snapshot"), "get_snapshot");
  EXPECT_EQ(percent_decode_strict("a+b%2b"), "a+b+") << "no plus rule";
  EXPECT_FALSE(percent_decode_strict("bad%2"));
  EXPECT_FALSE(percent_decode_strict("bad%zz"));
  EXPECT_FALSE(percent_decode_strict("%"));
}

}  // namespace
}  // namespace qv
