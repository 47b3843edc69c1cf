#include "core/http/query.h"

#include <gtest/gtest.h>

using namespace qv::http;

namespace qv::api {
namespace {

TEST(ParseQuery, SegmentsKeysAndRepeats) {
  struct Case {
    std::optional<std::string> query;
    QueryMap want;
  } cases[] = {
      {std::nullopt, {}},
      {"", {}},
      {"a=1&a=2", {{"a", "1"}}},
      {"a=&b=2", {{"b", "2"}}},
      {"a", {}},
      {"=x", {{"", "x"}}},
      {"&&root=r&&path=p&", {{"root", "r"}, {"path", "p"}}},
      {"k=v=w", {{"k", "v=w"}}},
      {"r%6Fot=x&root=y", {{"root", "x"}}},  // keys are compared decoded
  };
  for (const auto& c : cases) EXPECT_EQ(parse_query(c.query), c.want) << c.query.value_or("<none>");
}

TEST(PercentDecode, LossyRules) {
  const std::pair<std::string, std::string> cases[] = {
      {"a%2Bb+c", "a+b c"},
      {"%zz", "%zz"},
      {"x%4", "x%4"},
      {"%", "%"},
      {"%FF", "\xEF\xBF\xBD"},
      {"%e4%b8%ad", "\xE4\xB8\xAD"},
      {"%41%4a%4A", "AJJ"},
      // Decoded bytes that look like UTF-8 but are not (an overlong form, a
      // surrogate, past U+10FFFF) are replaced byte by byte, never passed on.
      {"%C0%AF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"%ED%A0%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"a%F4%90%80%80", "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(percent_decode_lossy(in), want) << in;
  EXPECT_EQ(percent_decode_path_lossy("a+b%20c"), "a+b c");
}

}  // namespace
}  // namespace qv::api
