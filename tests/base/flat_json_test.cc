#include "core/base/flat_json.h"

#include <gtest/gtest.h>

#include <string>

namespace qv::json {
namespace {

// Every text the fast reader answers must parse to the same value with the
// library; texts the library refuses are never answered; the plain write
// bodies are answered (else nothing is gained).
TEST(FlatJsonObject, AnswersOnlyWhatTheLibraryReadsAlike) {
  struct Case {
    std::string text;
    bool answered;
  };
  const std::string big(3 * 1024 * 1024 + 7, 'x');
  const Case cases[] = {
      {R"({"root":"files","path":"a.txt","content":"line\nnext\t\"q\" \\ \/ \b\f\r"})", true},
      {" \r\n\t{ \"a\" : \"\" , \"b\":null,\"c\":true,\"d\":false } \n", true},
      {"{}", true},
      {"{\"k\":\"" + big + "\"}", true},
      {"{\"k\":\"gr\xc3\xbc\xc3\x9f \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80\"}", true},
      // Left to the library, which accepts them:
      {R"({"k":"\u00e9"})", false},
      {R"({"k":1})", false},
      {R"({"k":{"n":"v"}})", false},
      {R"({"k":["a"]})", false},
      {R"({"k":"a","k":"b"})", false},
      {"\xef\xbb\xbf{\"k\":\"v\"}", false},
      {R"([])", false},
      {R"("text")", false},
      // Refused by the library:
      {"", false},
      {"{", false},
      {R"({"k":"v")", false},
      {R"({"k":"v",})", false},
      {R"({"k" "v"})", false},
      {R"({k:"v"})", false},
      {R"({"k":nul})", false},
      {R"({"k":nulll})", false},
      {R"({"k":truex})", false},
      {R"({"k":"v"} x)", false},
      {R"({"k":"v"}{})", false},
      {R"({"k":"\x"})", false},
      {R"({"k":"ab)", false},
      {"{\"k\":\"a\x01\"}", false},
      {"{\"k\":\"a\nb\"}", false},
      {"{\"k\":\"\xc3\"}", false},
      {"{\"k\":\"\xc0\xaf\"}", false},          // overlong
      {"{\"k\":\"\xed\xa0\x80\"}", false},      // an encoded surrogate
      {"{\"k\":\"\xf4\x90\x80\x80\"}", false},  // past U+10FFFF
      {"{\"\xff\":\"v\"}", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60));
    std::string text = c.text;
    auto fast = parse_flat_object(text);
    EXPECT_EQ(fast.has_value(), c.answered);
    auto library = nlohmann::json::parse(c.text, nullptr, false);
    if (fast) {
      ASSERT_FALSE(library.is_discarded());
      EXPECT_EQ(*fast, library);
    } else {
      EXPECT_EQ(text, c.text);  // left whole for the library
    }
  }
}

// The scan takes sixteen bytes a step and the longest string is decoded
// inside the text's own buffer: every kind of byte that ends a run, at every
// place around a step's edges, in short and long members, must read as the
// library reads it, and a text it refuses must come back untouched.
TEST(FlatJsonObject, RunEndsAtEveryStepEdgeReadAlike) {
  struct Mark {
    std::string bytes;
    bool answered;
  };
  const Mark marks[] = {
      {"\\n", true},         {"\\\"", true},          {"\\\\", true}, {"\\/\\t", true},
      {"\xc3\xa9", true},     {"\xe6\x97\xa5", true},  {"\xf0\x9f\x98\x80", true},
      {"\x01", false},        {"\x1f", false},           {"\xff", false},   {"\xe6\x97", false},
      {"\\u0041", false},     {"\\q", false},
  };
  const std::string filler = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  for (const Mark& m : marks)
    for (std::size_t at = 0; at <= 40; ++at)
      for (std::size_t tail : {0, 1, 15, 16, 17, 100}) {
        const std::string value = filler.substr(0, at) + m.bytes + std::string(tail, 'z');
        // The same value as the long member, beside a short one, and as a key.
        for (const std::string& text : {"{\"path\":\"w.txt\",\"content\":\"" + value + "\"}",
                                        "{\"content\":\"" + value + value + value + "\",\"root\":\"" + value + "\"}",
                                        "{\"" + value + "\":true}"}) {
          SCOPED_TRACE(testing::Message() << m.bytes.size() << " mark bytes at " << at << ", tail " << tail
                                          << ": " << text);
          std::string copy = text;
          auto fast = parse_flat_object(copy);
          ASSERT_EQ(fast.has_value(), m.answered);
          if (fast) EXPECT_EQ(*fast, nlohmann::json::parse(text));
          else EXPECT_EQ(copy, text);
        }
      }
}

}  // namespace
}  // namespace qv::json
