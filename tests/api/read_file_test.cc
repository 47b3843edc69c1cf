/*
 * Writes real files to a temporary folder, opens them and checks the answer built from the open
 * file: the whole content as text or base64, a JSON chunk, or raw bytes. Query and headers first
 * become a request through parse_read_request; read_opened_file then turns that request, the
 * handle and the caps into an answer, and a raw one goes on to raw_response. Long raw answers are
 * pulled piece by piece, so some tests rewrite the file between two pieces to check that no answer
 * mixes two versions.
 */
#include "core/api/read_file.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "core/files/handle.h"
#include "core/base/encoding.h"
#include "support/async_runtime.h"
#include "support/scoped_env.h"

using namespace qv::http;

using namespace qv::files;

namespace qv::api {
namespace {

using nlohmann::json;

class ReadFileTest : public ::testing::Test {
 protected:
  // Fills in the resolved target by hand, so no path check or root lookup takes part. The file's
  // version is not asked for here; the test of kernel runs needs it and opens its file itself. A
  // failed open is reported and gives an empty handle.
  platform::FileHandle open(const std::string& name) {
    ResolvedTarget t;
    t.canonical_root = t.root_path = dir.path();
    t.relative_path = name;
    t.canonical_target = dir.path() / name;
    t.reparse_free = true;
    auto h = open_file_for_read(t);
    EXPECT_TRUE(h) << (h ? "" : h.error().message());
    return h ? std::move(*h) : platform::FileHandle{};
  }
  // Takes the request the way a client would write it, as query text and headers. The query must
  // be one that parses; refused ones go straight to parse_read_request in ParameterErrors.
  ReadAnswer read(const std::string& name, const std::string& query, ApiSurface s = ApiSurface::agent,
                  const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    RequestHead head;
    for (const auto& [k, v] : headers) head.headers.set(k, v);
    auto req = parse_read_request(parse_query(query), s, head);
    EXPECT_TRUE(req) << req.error();
    return read_opened_file(open(name), *req, s, caps);
  }
  // The raw answer built as the endpoint builds it once its permit is back.
  static Response raw_of(ReadAnswer a) {
    // A refusal has no raw part, so it fails here and yields an empty response instead of reading
    // through an empty optional.
    EXPECT_TRUE(a.raw && a.raw->file.valid()) << "a raw answer carries its open file";
    return a.raw ? raw_response(std::move(*a.raw)) : Response{};
  }

  test::TempDir dir;
  // Tests lower these before they read, so that files of a few bytes reach the limits.
  ReadCaps caps;
};

// The whole-file answer is written directly: it must be exactly the
// library's compact dump of the same members, escapes and all.
TEST_F(ReadFileTest, WholeTextAndBinary) {
  struct Case {
    std::string bytes;
    ApiSurface surface;
    json expected;
  };
  // Holds the short escapes, the control bytes 01 and 1f, DEL, and characters of two, three and
  // four bytes, followed by a run of 40 that need no escape.
  const std::string escapes = "a\"b\\c/\b\f\n\r\t\x01\x1f\x7f h\xc3\xa9llo \xe6\x97\xa5\xf0\x9f\x98\x80" + std::string(40, 'x');
  // Content that is not valid UTF-8 goes out as base64. "\xe6\x97" is the start of a three-byte
  // character with its last byte cut off, so it counts as binary; an empty file counts as text.
  const Case cases[] = {
      {"h\xc3\xa9llo", ApiSurface::agent, {{"content", "h\xc3\xa9llo"}, {"encoding", "text"}}},
      {escapes, ApiSurface::agent, {{"content", escapes}, {"encoding", "text"}}},
      {"", ApiSurface::agent, {{"content", ""}, {"encoding", "text"}}},
      {std::string("\xff\x00\x01", 3), ApiSurface::agent, {{"content", "/wAB"}, {"encoding", "base64"}}},
      {"\xe6\x97", ApiSurface::agent, {{"content", "5pc="}, {"encoding", "base64"}}},
      {"t\n", ApiSurface::legacy, {{"content", "t\n"}, {"encoding", "text"}}},
      {std::string("\xff\x00\x01", 3), ApiSurface::legacy, {{"content", "/wAB"}, {"encoding", "base64"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected.dump());
    test::write_all(dir / "f", c.bytes);
    auto a = read("f", "", c.surface);
    EXPECT_EQ(a.status, 200u);
    // Counts bytes of the file, not of the answer: 3 for the binary case, though its base64 has 4
    // characters.
    EXPECT_EQ(a.bytes, c.bytes.size());
    json expected = c.expected;
    // No edit_version on the legacy surface.
    if (c.surface == ApiSurface::agent) expected["edit_version"] = edit_version_of(c.bytes);
    ASSERT_TRUE(a.text);
    EXPECT_EQ(*a.text, expected.dump(-1, ' ', false, json::error_handler_t::replace));
  }
  EXPECT_TRUE(edit_version_of("x").starts_with("sha256-"));
}

TEST_F(ReadFileTest, WholeFileCaps) {
  // The caps are inclusive: 10 bytes pass the agent cap and 11 do not. The two surfaces have
  // different caps, so the same ten-byte file is read on one and refused on the other.
  caps.agent_read_max_bytes = 10;
  caps.legacy_read_max_bytes = 4;
  test::write_all(dir / "ten", std::string(10, 'a'));
  test::write_all(dir / "eleven", std::string(11, 'a'));
  EXPECT_EQ(read("ten", "").status, 200u);
  auto over = read("eleven", "");
  EXPECT_EQ(over.status, 413u);
  EXPECT_EQ(over.body.dump(),
            R"j({"chunked_supported":true,"error":"file too large (11 bytes); max whole-file read is 10 bytes; retry with offset and limit","max_bytes":10,"raw_supported":true,"recommended_limit":2097152,"recommended_raw_limit":4194304,"size":11})j");
  auto legacy = read("ten", "", ApiSurface::legacy);
  EXPECT_EQ(legacy.status, 413u);
  EXPECT_EQ(legacy.body.dump(), R"j({"error":"file too large (10 bytes)"})j");
  // With no known size the message leaves the number out instead of giving a false one.
  EXPECT_EQ(file_too_large_body(ApiSurface::legacy, std::nullopt, 4, caps).dump(), R"({"error":"file too large"})");
  EXPECT_EQ(file_too_large_body(ApiSurface::agent, std::nullopt, 4, caps)["error"],
            "file too large; max whole-file read is 4 bytes; retry with offset and limit");
}

TEST_F(ReadFileTest, ChunksRawAndOffsets) {
  test::write_all(dir / "d.txt", "0123456789");
  // %2B is an encoded plus sign, so the offset reads "+2", which is allowed. Three bytes from
  // offset 2 are "234", and the next chunk starts at 2 + 3 = 5.
  auto c = read("d.txt", "offset=%2B2&limit=3");
  EXPECT_EQ(c.status, 200u);
  // A range is base64 even when its bytes are plain text, since its ends may fall inside a
  // character.
  EXPECT_EQ(c.body["content"], base64_encode(as_bytes("234")));
  EXPECT_EQ(c.body["encoding"], "base64");
  EXPECT_EQ(c.body["bytes_read"], 3);
  EXPECT_EQ(c.body["next_offset"], 5);
  EXPECT_EQ(c.body["has_more"], true);
  EXPECT_EQ(c.body["total_size"], 10);
  std::string etag = c.body["etag"];
  EXPECT_TRUE(etag.starts_with("10-"));

  // An offset equal to the size is a valid, empty read, so a client that follows next_offset ends
  // without an error. One byte further, 11 of 10, is 416.
  auto end = read("d.txt", "offset=10");
  EXPECT_EQ(end.body["bytes_read"], 0);
  EXPECT_EQ(end.body["has_more"], false);
  EXPECT_EQ(end.body["next_offset"], 10);
  auto past = read("d.txt", "offset=11");
  EXPECT_EQ(past.status, 416u);
  EXPECT_EQ(past.body.dump(), R"({"error":"offset exceeds file size","offset":11,"total_size":10})");

  auto raw = raw_of(read("d.txt", "raw=1&offset=8&path=d.txt"));
  EXPECT_EQ(raw.body(), "89");
  std::vector<std::pair<std::string, std::string>> headers;
  for (const auto& f : raw) headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
  // Comparing the whole list fixes the order, the spelling and the absence of other headers. The
  // tag is the one the JSON chunk gave, now in quotes, so a client can carry it from one form to
  // the other.
  EXPECT_EQ(headers, (std::vector<std::pair<std::string, std::string>>{
                         {"Content-Type", "text/plain; charset=utf-8"},
                         {"Cache-Control", "no-store"},
                         {"x-content-type-options", "nosniff"},
                         {"ETag", "\"" + etag + "\""},
                         {"x-file-total-size", "10"},
                         {"x-file-offset", "8"},
                         {"x-file-bytes-read", "2"},
                         {"x-file-next-offset", "10"},
                         {"x-file-has-more", "false"},
                     }));
}

TEST_F(ReadFileTest, RangedCaps) {
  // Three different values, so the number of bytes returned shows which cap was applied.
  caps.chunk_max_bytes = 4;
  caps.raw_read_max_bytes = 6;
  caps.chunk_default_bytes = 3;
  test::write_all(dir / "big", std::string(20, 'x'));
  EXPECT_EQ(read("big", "limit=100").body["bytes_read"], 4) << "JSON ranges stop at the chunk maximum";
  EXPECT_EQ(read("big", "offset=0").body["bytes_read"], 3) << "no limit: the default chunk";
  EXPECT_EQ(raw_of(read("big", "raw=true&limit=100")).body().size(), 6u);
  // A raw read without offset or limit asks for the whole file, so 20 bytes over a cap of 6 are
  // refused. With a limit, as above, the answer is cut to 6 bytes instead.
  auto whole_raw = read("big", "raw=1");
  EXPECT_EQ(whole_raw.status, 413u);
  EXPECT_EQ(whole_raw.body["max_bytes"], 6);
  test::write_all(dir / "six", std::string(6, 'x'));
  EXPECT_EQ(raw_of(read("six", "raw=True")).body().size(), 6u);
}

// A long raw read holds one piece, and the file is read as the answer is
// sent: a file that changes meanwhile ends the answer short instead of
// sending bytes of two versions under one tag.
TEST_F(ReadFileTest, LongRawReadsHoldOnePieceAndStopWhenTheFileChanges) {
  test::write_all(dir / "long", std::string(3 * kRawPieceBytes, 'a'));
  test::AsyncRuntime rt(1);
  // Runs one step of the coroutine on the runtime's thread and waits for it. A step gives the next
  // bytes, an empty string at the end, or nullopt when the answer has to break off.
  auto next = [&](AnswerPieces& p) {
    return boost::asio::co_spawn(rt.executor(), p.next(), boost::asio::use_future).get();
  };

  auto whole = raw_of(read("long", "raw=1"));
  auto& body = whole.body();
  ASSERT_TRUE(body.pieces);
  // The body's own text stays empty although the first piece is already in memory; the bytes come
  // only through pieces, and pieces_length gives their total.
  EXPECT_TRUE(body.empty());
  EXPECT_EQ(body.pieces_length, 3 * kRawPieceBytes);
  std::string got;
  // A broken answer gives nullopt and ends the loop as well; the comparison below then fails on
  // the missing bytes.
  while (auto piece = next(*body.pieces)) {
    if (piece->empty()) break;
    EXPECT_LE(piece->size(), kRawPieceBytes);
    got += *piece;
  }
  EXPECT_EQ(got, std::string(3 * kRawPieceBytes, 'a'));

  auto changing = raw_of(read("long", "raw=1"));
  ASSERT_TRUE(changing.body().pieces);
  auto& pieces = *changing.body().pieces;
  EXPECT_EQ(next(pieces)->size(), kRawPieceBytes) << "the first piece was read before the answer began";
  // One byte longer than before, so the size alone tells the versions apart, even if both writes
  // carry the same time.
  test::write_all(dir / "long", std::string(3 * kRawPieceBytes + 1, 'b'));
  // It must be nullopt and not an empty string, which would pass for a normal end.
  EXPECT_EQ(next(pieces), std::nullopt);

  test::write_all(dir / "short", std::string(kRawPieceBytes, 'c'));
  auto one_piece = raw_of(read("short", "raw=1"));
  EXPECT_FALSE(one_piece.body().pieces) << "an answer of one piece is sent as it is";
  EXPECT_EQ(one_piece.body().size(), kRawPieceBytes);
}

// On a local file system the server has the kernel send all but the last
// bytes of a long raw answer (file_run) and reads those last bytes itself:
// a change while the kernel sends stops the run, and a change after it is
// still caught before the last bytes go out, so a whole answer is one
// version.
TEST_F(ReadFileTest, KernelRunsOfLongRawReadsLeaveTheLastBytesToTheCheckedRead) {
  // Three pieces and 10 bytes more, so the length is no multiple of the piece size and the lengths
  // below must be worked out from the run.
  const std::uint64_t n = 3 * kRawPieceBytes + 10;
  test::AsyncRuntime rt(1);
  auto next = [&](AnswerPieces& p) {
    return boost::asio::co_spawn(rt.executor(), p.next(), boost::asio::use_future).get();
  };
  enum class Change { none, during_run, after_run };
  for (Change change : {Change::none, Change::during_run, Change::after_run}) {
    SCOPED_TRACE(static_cast<int>(change));
    // Written anew on each pass, as the pass before may have left the longer, changed file.
    test::write_all(dir / "long", std::string(n, 'a'));
    // Opened as the endpoint opens it: the open tells the file system's kind.
    ResolvedTarget t;
    t.canonical_root = t.root_path = dir.path();
    t.relative_path = "long";
    t.canonical_target = dir / "long";
    t.reparse_free = true;
    std::optional<platform::FileVersion> version;
    auto file = open_file_for_read(t, &version);
    ASSERT_TRUE(file);
    ReadRequest req;
    req.path = "long";
    req.raw = true;
    // The version taken at the open goes along with the handle; the kernel may send only if it
    // shows a suitable file system.
    auto answer = read_opened_file(std::move(*file), req, ApiSurface::agent, caps, version);
    ASSERT_TRUE(answer.raw);
#ifdef _WIN32
    // The test folder is on a local disk there: the read's version query asks for it.
    ASSERT_TRUE(answer.raw->kernel_send);
#else
    if (!answer.raw->kernel_send) GTEST_SKIP() << "the test folder is not on a local file system";
#endif
    auto whole = raw_of(std::move(answer));
    auto& pieces = *whole.body().pieces;
    EXPECT_FALSE(pieces.file_run()) << "the first piece, already read, goes first";
    EXPECT_EQ(next(pieces)->size(), kRawPieceBytes);
    // The run starts right after the first piece and must be shorter than what remains. The bytes
    // held back are the last chance to notice a change before the answer is complete.
    auto run = pieces.file_run();
    ASSERT_TRUE(run);
    EXPECT_EQ(run->offset, kRawPieceBytes);
    ASSERT_LT(run->length, n - kRawPieceBytes) << "the run must leave the last bytes to the checked read";
    if (change == Change::during_run) test::write_all(dir / "long", std::string(n, 'b') + "b");
    // Reports the run as sent in two parts; taking the second as the remainder keeps the sum right
    // for an odd length. If the first report finds the file changed, the second is not made.
    const bool went_on = pieces.file_run_sent(run->length / 2) && pieces.file_run_sent(run->length - run->length / 2);
    EXPECT_EQ(went_on, change != Change::during_run);
    // A stopped run ends the answer, so there are no last bytes to ask for.
    if (!went_on) continue;
    EXPECT_FALSE(pieces.file_run()) << "one run, then the read";
    if (change == Change::after_run) test::write_all(dir / "long", std::string(n, 'b') + "b");
    auto last = next(pieces);
    if (change == Change::after_run) {
      EXPECT_EQ(last, std::nullopt) << "the last bytes of another version went out";
      continue;
    }
    ASSERT_TRUE(last);
    // What is left is n less the first piece and the run, all of it still the old content; the
    // empty string after it marks the regular end.
    EXPECT_EQ(*last, std::string(n - kRawPieceBytes - run->length, 'a'));
    EXPECT_EQ(next(pieces), std::string());
  }
}

TEST_F(ReadFileTest, VersionTags) {
  test::write_all(dir / "v.txt", "abc");
  std::string etag = read("v.txt", "offset=0").body["etag"];
  // A tag is accepted bare, quoted, or marked weak with W/ in either case, with blanks around it.
  for (std::string tag : {etag, "\"" + etag + "\"", "W/\"" + etag + "\"", " w/ \"" + etag + "\" "}) {
    EXPECT_EQ(read("v.txt", "", ApiSurface::agent, {{"If-Match", tag}}).status, 200u) << tag;
  }
  // The size in this tag is right and only the time differs, which is enough for 409. The answer
  // carries the current tag and size, so the client can retry from there.
  auto stale = read("v.txt", "if_match=3-1");
  EXPECT_EQ(stale.status, 409u);
  EXPECT_EQ(stale.body.dump(), json({{"error", "file changed; retry"}, {"etag", etag}, {"total_size", 3}}).dump());
  // The query wins over the header; blank and non-ASCII headers count as absent.
  EXPECT_EQ(read("v.txt", "if_match=" + etag, ApiSurface::agent, {{"If-Match", "1-1"}}).status, 200u);
  EXPECT_EQ(read("v.txt", "", ApiSurface::agent, {{"If-Match", "   "}}).status, 200u);
  EXPECT_EQ(read("v.txt", "if_match=1-1", ApiSurface::legacy).status, 200u) << "ignored on the legacy surface";
}

TEST(ReadRequestRules, ParameterErrors) {
  RequestHead head;
  const std::pair<std::string, std::string> bad[] = {
      {"limit=0", "limit must be a positive integer"},
      {"offset=-1", "offset must be a non-negative integer"},
      {"offset=+", "offset must be a non-negative integer"},
      {"offset=1x", "offset must be a non-negative integer"},
      {"offset=18446744073709551616", "offset must be a non-negative integer"},
      {"raw=yes", "raw must be 1, true, 0, or false"},
  };
  // Each bad query is tried on both surfaces: the agent one names the fault, while the legacy one
  // does not look at these parameters and accepts them. 18446744073709551616 is one more than 64
  // bits can hold; it must be refused, not wrapped round to 0.
  for (const auto& [q, text] : bad) {
    auto r = parse_read_request(parse_query(q), ApiSurface::agent, head);
    ASSERT_FALSE(r) << q;
    EXPECT_EQ(r.error(), text);
    EXPECT_TRUE(parse_read_request(parse_query(q), ApiSurface::legacy, head)) << "not read on the legacy surface";
  }
  // The largest 64-bit offset still parses; whether it lies past the end can be told only once the
  // file's size is known.
  auto ok = parse_read_request(parse_query("offset=18446744073709551615&raw=&root=r&path=a%2Fb"), ApiSurface::agent, head);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->offset, 18446744073709551615ull);
  EXPECT_FALSE(ok->raw) << "an empty value is absent";
  EXPECT_EQ(ok->root, "r");
  EXPECT_EQ(ok->path, "a/b");
}

}  // namespace
}  // namespace qv::api
