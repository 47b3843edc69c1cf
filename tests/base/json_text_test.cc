#include "core/base/json_text.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace qv::json {
namespace {

std::string library_text(const std::string& s) {
  return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Every byte that needs an escape, and the ones that must pass as they are,
// at every place around a sixteen-byte step, write as the library writes.
TEST(JsonStringText, WritesWhatTheLibraryDumps) {
  std::vector<std::string> marks;
  for (int c = 0; c < 0x20; ++c) marks.emplace_back(1, static_cast<char>(c));
  for (const char* m : {"\"", "\\", "/", "\x7f", "\\\"", "\xc3\xa9", "\xe6\x97\xa5", "\xf0\x9f\x98\x80", "'<>&"})
    marks.emplace_back(m);
  const std::string filler = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  for (const std::string& m : marks)
    for (std::size_t at = 0; at <= 34; ++at)
      for (std::size_t tail : {0, 1, 15, 16, 17, 70}) {
        const std::string text = filler.substr(0, at) + m + std::string(tail, 'z') + m;
        SCOPED_TRACE(testing::Message() << "mark " << nlohmann::json(m).dump() << " at " << at << ", tail " << tail);
        std::string out = "prefix:";
        append_json_string(out, text);
        EXPECT_EQ(out, "prefix:" + library_text(text));
      }
  std::string empty;
  append_json_string(empty, "");
  EXPECT_EQ(empty, "\"\"");
  const std::string big = std::string(1 << 20, 'q') + "\n" + std::string(100, '\x01');
  std::string out;
  append_json_string(out, big);
  EXPECT_EQ(out, library_text(big));
}

}  // namespace
}  // namespace qv::json
