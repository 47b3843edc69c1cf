/*
 * Checks the strict JSON reader: which texts parse, how failures divide into syntax errors and
 * unexpected ends, and how repeated keys are remembered. A document keeps the last value of a
 * repeated key and records the repeat for that object, so a caller can ask later, while the strict
 * parse refuses at once. The value readers turn single values into typed results with exact error
 * texts.
 */
#include "core/base/strict_json.h"

#include <gtest/gtest.h>

namespace qv::json {
namespace {

TEST(StrictJson, LeadingByteOrderMarksAreDroppedOnlyWhenAsked) {
  // Two marks in a row: the whole run is dropped, not just the first.
  const std::string text = "\xEF\xBB\xBF\xEF\xBB\xBF {\"a\": 1}";
  auto doc = parse_document(text);
  ASSERT_TRUE(doc) << doc.error().message;
  EXPECT_EQ(doc->root()["a"], 1);
  EXPECT_FALSE(parse_document(text, {.strip_boms = false}));
}

TEST(StrictJson, OnlyWhiteSpaceMayFollowTheValue) {
  EXPECT_TRUE(parse_document(" {\"a\": 1} \n\t"));
  auto trailing = parse_document("{\"a\": 1} x");
  ASSERT_FALSE(trailing);
  EXPECT_EQ(trailing.error().kind, ParseErrorKind::syntax);
  // The library's messages open with an exception tag, which must be cut off here.
  EXPECT_FALSE(trailing.error().message.starts_with("[json.exception"));
  EXPECT_FALSE(parse_document("{} {}"));
  EXPECT_FALSE(parse_document("{\"a\": 1 /* c */}"));
}

TEST(StrictJson, TruncatedTextIsAnUnexpectedEnd) {
  // The kind alone tells a text that was cut off from a malformed one; an empty text counts as cut
  // off.
  for (std::string_view text : {"", "{", "{\"a\": ", "{\"a\": \"b", "[1, 2"}) {
    auto doc = parse_document(text);
    ASSERT_FALSE(doc) << text;
    EXPECT_EQ(doc.error().kind, ParseErrorKind::unexpected_end) << text;
  }
}

TEST(StrictJson, RepeatedKeysAreRecordedPerObjectAndTheLastValueKept) {
  // Key a repeats in m but not in n, so a record kept by name alone would fail here.
  auto doc = parse_document(R"({"m": {"a": "1", "a": "2"}, "n": {"a": "x"}, "list": [{"k": 1, "k": 2}]})");
  ASSERT_TRUE(doc);
  const Value& root = doc->root();
  EXPECT_TRUE(doc->repeated(root["m"], "a"));
  EXPECT_FALSE(doc->repeated(root["n"], "a"));
  EXPECT_FALSE(doc->repeated(root, "m"));
  EXPECT_TRUE(doc->repeated(root["list"][0], "k"));
  EXPECT_EQ(root["m"]["a"], "2");
  EXPECT_EQ(root["m"].size(), 1u);
  ASSERT_NE(doc->first_repeated_key(), nullptr);
  EXPECT_EQ(*doc->first_repeated_key(), "a");
  // The record survives a move of the document.
  Document moved = std::move(*doc);
  // The object is fetched anew from the moved document, because root was taken from the old one.
  EXPECT_TRUE(moved.repeated(moved.root()["m"], "a"));
}

TEST(StrictJson, ParseStrictRefusesARepeatAtAnyDepth) {
  // The repeat sits in an object inside an array and both values are equal; it is refused all the
  // same.
  EXPECT_EQ(parse_strict(R"({"a": {"b": [{"c": 1, "c": 1}]}})").error(), "duplicate field `c`");
  EXPECT_TRUE(parse_strict(R"({"a": {"c": 1}, "b": {"c": 1}})"));
}

TEST(StrictJson, ValueReaders) {
  // Parses with the library directly, so these cases test the readers alone.
  auto v = [](std::string_view t) { return Value::parse(t); };
  EXPECT_EQ(read_uint<std::uint16_t>(v("65535")).value(), 65535);
  EXPECT_EQ(read_uint<std::uint16_t>(v("65536")).error(), "invalid value: integer `65536`, expected u16");
  EXPECT_EQ(read_uint<std::uint32_t>(v("-1")).error(), "invalid value: integer `-1`, expected u32");
  EXPECT_EQ(read_uint<std::uint32_t>(v("1.5")).error(), "invalid type: floating point `1.5`, expected u32");
  // A whole number written with a fraction is still a floating point value, and the message prints
  // it as 1.
  EXPECT_EQ(read_uint<std::uint32_t>(v("1.0")).error(), "invalid type: floating point `1`, expected u32");
  EXPECT_EQ(read_uint<std::uint64_t>(v("18446744073709551615")).value(), 18446744073709551615ull);
  EXPECT_EQ(read_bool(v("null")).error(), "invalid type: null, expected a boolean");
  EXPECT_EQ(read_string(v("true")).error(), "invalid type: boolean `true`, expected a string");
  EXPECT_EQ(read_string_map(v(R"({"a": 1})")).error(), "invalid type: integer `1`, expected a string");
  EXPECT_EQ(read_string_list(v(R"(["a", "b"])")).value(), (std::vector<std::string>{"a", "b"}));

  constexpr std::string_view two[] = {"folders", "full"};
  constexpr std::string_view three[] = {"off", "folders", "all_local"};
  EXPECT_EQ(read_enum(v(R"("full")"), "FolderScope", two).value(), 1u);
  // A variant may also be an object whose key is the name and whose value is null; with 1 as the
  // value it is refused below.
  EXPECT_EQ(read_enum(v(R"({"full": null})"), "FolderScope", two).value(), 1u);
  EXPECT_EQ(read_enum(v(R"("Full")"), "FolderScope", two).error(),
            "unknown variant `Full`, expected `folders` or `full`");
  // Two names are joined by "or", three follow "one of".
  EXPECT_EQ(read_enum(v(R"("on")"), "AccessMode", three).error(),
            "unknown variant `on`, expected one of `off`, `folders`, `all_local`");
  EXPECT_FALSE(read_enum(v(R"({"full": 1})"), "FolderScope", two));
  EXPECT_FALSE(read_enum(v("3"), "FolderScope", two));
}

TEST(StrictJson, PrettyPrintingIsTwoSpaceUtf8WithoutTrailingNewline) {
  // Keys are printed in the order they are added here, and empty containers stay on one line.
  Value v = Value::object();
  v["name"] = "日本\"\n";
  v["list"] = Value::array();
  v["obj"] = Value::object();
  v["n"] = Value::array({1, 2});
  EXPECT_EQ(pretty(v),
            "{\n  \"name\": \"日本\\\"\\n\",\n  \"list\": [],\n  \"obj\": {},\n  \"n\": [\n    1,\n    2\n  ]\n}");
}

}  // namespace
}  // namespace qv::json
