// The field tables of the stored records: a record read by position takes
// arrays written before its appended fields, a former name reads as the
// field it became, and the writer follows the same table.
#include <gtest/gtest.h>

#include "core/base/record_table.h"

namespace qv::json {
namespace {

// Two fields that an array must hold and two appended ones, so arrays of two, three and four
// elements are valid. The equality operator lets a test compare a whole record at once.
struct Sample {
  std::uint32_t count = 0;
  std::string label;
  std::optional<std::string> note;  // appended
  bool flag = false;                // appended
  bool operator==(const Sample&) const = default;
};

// The table order is both the array order and the write order, so appended fields must stay last
// for a shorter array to line up. Only count is required. The label field also answers to its
// former key title; note is written only when set, while flag is written even when false.
constexpr Field<Sample> kSampleFields[] = {
    field<&Sample::count>("count", {.presence = Presence::required}),
    field<&Sample::label>("label", {.old_name = "title"}),
    field<&Sample::note>("note", {.emit = Emit::when_set, .appended = true}),
    field<&Sample::flag>("flag", {.appended = true}),
};
constexpr Record<Sample> kSample{"Sample", kSampleFields, {.array = ArrayForm::complete}};

// A parse failure carries a struct and a read failure a plain string; unwrapping the message here
// gives the tests one error text to compare.
Result<Sample> read(std::string_view text) {
  auto doc = parse_document(text);
  if (!doc) return fail(doc.error().message);
  return read_fields_as(*doc, doc->root(), kSample);
}

// The reading by position below every table.
constexpr std::string_view kFields[] = {"version", "policy", "note"};
// Arrays are allowed and need at least two elements, so note may be left off the end.
constexpr detail::RecordShape kShape{"Sample", kFields, UnknownKeys::refuse, true, 2};
using detail::read_record;
using detail::RecordShape;

TEST(RecordTable, PositionalReadFromObject) {
  // The keys stand in another order than the field list. Values are placed by field index, so
  // version still lands at 0 and policy at 1.
  auto doc = parse_document(R"({"policy": {}, "version": 1})");
  ASSERT_TRUE(doc);
  auto fields = read_record(*doc, doc->root(), kShape);
  ASSERT_TRUE(fields) << fields.error();
  EXPECT_EQ(*fields->values[0], 1);
  EXPECT_TRUE(fields->values[1]->is_object());
  // An absent field is a null pointer, so a reader has to test it before dereferencing.
  EXPECT_EQ(fields->values[2], nullptr);
  EXPECT_FALSE(fields->from_array);
}

TEST(RecordTable, PositionalReadRefusals) {
  struct Case {
    std::string_view text;
    RecordShape shape;
    std::string_view error;
  };
  // Each copy changes a single rule of the base shape, so a different outcome comes from that rule
  // alone.
  RecordShape skip = kShape;
  skip.unknown = UnknownKeys::skip;
  RecordShape no_array = kShape;
  no_array.allow_array = false;
  const Case cases[] = {
      {R"({"version": 1, "version": 2})", kShape, "duplicate field `version`"},
      {R"({"version": 1, "extra": 2})", kShape, "unknown field `extra`, expected one of `version`, `policy`, `note`"},
      {R"([1])", kShape, "invalid length 1, expected struct Sample with 2 elements"},
      {R"([1, 2, 3, 4])", kShape, "invalid length 4, expected fewer elements in array"},
      {R"([1, 2])", no_array, "invalid type: sequence, expected struct Sample"},
      {R"("x")", kShape, "invalid type: string \"x\", expected struct Sample"},
      {R"(null)", kShape, "invalid type: null, expected struct Sample"},
  };
  for (const Case& c : cases) {
    auto doc = parse_document(c.text);
    ASSERT_TRUE(doc) << c.text;
    auto fields = read_record(*doc, doc->root(), c.shape);
    ASSERT_FALSE(fields) << c.text;
    EXPECT_EQ(fields.error(), c.error) << c.text;
  }
  // Skipped unknown keys may even repeat.
  auto doc = parse_document(R"({"extra": 1, "extra": 2, "version": 1})");
  ASSERT_TRUE(doc);
  EXPECT_TRUE(read_record(*doc, doc->root(), skip));
}

TEST(RecordTable, PositionalReadFromArrayInFieldOrder) {
  auto doc = parse_document(R"([1, {"x": 1}])");
  ASSERT_TRUE(doc);
  auto fields = read_record(*doc, doc->root(), kShape);
  ASSERT_TRUE(fields);
  EXPECT_TRUE(fields->from_array);
  EXPECT_EQ(*fields->values[0], 1);
  // Two elements meet the minimum; the unwritten third field is null, just as a missing key is.
  EXPECT_EQ(fields->values[2], nullptr);
}

TEST(RecordTable, ReadsArraysWrittenBeforeAppendedFieldsAndFormerNames) {
  // What a text leaves out takes the member's default. In the four-element array null keeps the
  // place of note, so true still reaches flag.
  const std::pair<std::string_view, Sample> reads[] = {
      {R"([1, "a"])", {1, "a", std::nullopt, false}},
      {R"([1, "a", "n"])", {1, "a", "n", false}},
      {R"([1, "a", null, true])", {1, "a", std::nullopt, true}},
      {R"({"count": 2, "title": "old"})", {2, "old", std::nullopt, false}},
  };
  for (const auto& [text, expected] : reads) {
    auto r = read(text);
    ASSERT_TRUE(r) << text << ": " << r.error();
    EXPECT_EQ(*r, expected) << text;
  }
  // A former key counts as the same field, so title beside label is a repeat and is reported under
  // the present name. The flag field may be missing but not null, unlike the optional note.
  const std::pair<std::string_view, std::string_view> refusals[] = {
      {R"([1])", "invalid length 1, expected struct Sample with 2 elements"},
      {R"([1, "a", null, true, 5])", "invalid length 5, expected fewer elements in array"},
      {R"(["title"])", "invalid length 1, expected struct Sample with 2 elements"},
      {R"({"label": "a"})", "missing field `count`"},
      {R"({"count": 1, "label": "a", "title": "b"})", "duplicate field `label`"},
      {R"({"count": 1, "flag": null})", "invalid type: null, expected a boolean"},
      {R"({"count": 1, "extra": 0})", "unknown field `extra`, expected one of `count`, `label`, `note`, `flag`, `title`"},
  };
  for (const auto& [text, reason] : refusals) {
    auto r = read(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), reason) << text;
  }
}

TEST(RecordTable, WritesInTableOrderWithoutUnsetOrFormerKeys) {
  // An unset note leaves out its key instead of writing null.
  EXPECT_EQ(write_fields(kSample, Sample{3, "x", std::nullopt, true}).dump(),
            R"({"count":3,"label":"x","flag":true})");
  EXPECT_EQ(write_fields(kSample, Sample{3, "x", "n", false}).dump(),
            R"({"count":3,"label":"x","note":"n","flag":false})");
  // The table knows the former key although the writer does not use it.
  EXPECT_TRUE(kSample.knows("title"));
  EXPECT_FALSE(kSample.knows("other"));
}

}  // namespace
}  // namespace qv::json
