/*
 * Runs log stores against real files in temporary directories and compares the files with the
 * state kept in memory. An appended line is numbered and queued, a committer writes it and rotates
 * the files when needed, and the record then joins the recent ones and goes to the subscribers.
 * The tests follow that path from loading old lines through appends, rotation and tail reading to
 * many writers at once and to commits that are put off. State is shared under the store's mutex,
 * so the helpers copy it out and the checks work on the copies.
 */
#include "core/stores/log_store.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <future>
#include <set>
#include <thread>

#include "core/stores/log_records.h"
#include "core/stores/redact.h"
#include "core/base/language.h"
#include "stores/grouped_appends.h"
#include "support/scoped_env.h"

using namespace qv::stores;

namespace qv {
namespace {

namespace fs = std::filesystem;

// Both ends are included, so lines(1, 3) gives three lines, each closed by a line feed. A row that
// needs an unfinished last line adds its text after the call.
std::string lines(int from, int to) {
  std::string s;
  for (int i = from; i <= to; ++i) s += "line " + std::to_string(i) + "\n";
  return s;
}

// Copies under the lock, so the result stays valid while other threads append. The caller must not
// hold the store's mutex, or it would wait for itself.
std::vector<BridgeLogLine> recent(const LogStore& store) {
  std::lock_guard lock(store.mutex);
  return {store.state.recent.begin(), store.state.recent.end()};
}

// The folder holds exactly "audit.log" + each suffix, with those contents.
void expect_log_files(const fs::path& dir, const std::vector<std::pair<std::string, std::string>>& after) {
  // Comparing whole sets of names also catches a file that should have gone, such as a rotation
  // left behind, which reading the expected files alone would miss.
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  std::set<std::string> want;
  for (const auto& [suffix, content] : after) {
    want.insert("audit.log" + suffix);
    EXPECT_EQ(test::read_all(dir / ("audit.log" + suffix)), content) << suffix;
  }
  EXPECT_EQ(names, want);
}

// One copy under one lock, so that all fields belong to the same moment.
LogStoreState state(const LogStore& store) {
  std::lock_guard lock(store.mutex);
  return store.state;
}

TEST(LogStoreOpen, LoadsTheTailAsNumberedRecords) {
  struct Case {
    std::optional<std::string> content;  // none: no file
    std::size_t records;
    std::string first, last;
    bool truncated;
    bool needs_newline;
  };
  const Case cases[] = {
      {std::nullopt, 0, "", "", false, false},
      {"", 0, "", "", false, false},
      {lines(1, 10), 10, "line 1", "line 10", false, false},
      {lines(1, 1500), 1000, "line 501", "line 1500", true, false},
      {lines(1, 3) + "partial", 4, "line 1", "partial", false, true},
      {"a\r\n\nb\n", 3, "a", "b", false, false},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    if (c.content) test::write_all(dir / "audit.log", *c.content);
    auto store = open_log_store(dir / "audit.log", "audit");
    auto st = state(*store);
    SCOPED_TRACE(c.content.value_or("<missing>").substr(0, 20));
    ASSERT_EQ(st.recent.size(), c.records);
    EXPECT_EQ(st.last_seq, c.records);
    EXPECT_EQ(st.history_truncated, c.truncated);
    EXPECT_EQ(st.needs_newline, c.needs_newline);
    EXPECT_FALSE(st.last_error);
    EXPECT_EQ(st.cleared_seq, 0u);
    // front() and back() are undefined on an empty container, so the rows without records stop
    // here.
    if (c.records > 0) {
      EXPECT_EQ(st.recent.front().text, c.first);
      EXPECT_EQ(st.recent.back().text, c.last);
      EXPECT_EQ(st.recent.front().seq, 1u);
      EXPECT_TRUE(st.recent.front().persisted);
      EXPECT_EQ(st.recent.front().kind, "audit");
    }
  }
}

TEST(LogStoreOpen, InvalidUtf8StopsLoadingAndReportsTheHistory) {
  test::TempDir dir;
  test::write_all(dir / "server.log", lines(1, 4) + "bad \xff\n" + lines(6, 8));
  auto store = open_log_store(dir / "server.log", "runtime");
  auto st = state(*store);
  ASSERT_EQ(st.recent.size(), 4u);
  EXPECT_EQ(st.recent.back().text, "line 4");
  EXPECT_EQ(st.last_error, "Failed to read the log history");
  EXPECT_TRUE(st.history_truncated);
}

TEST(LogStoreOpen, DirectoryInPlaceOfTheFile) {
  test::TempDir dir;
  fs::create_directories(dir / "audit.log");
  // The error text is made during the open, in the language set at that time. It is still Japanese
  // when compared, after English is back.
  set_ui_language(Language::ja);
  auto store = open_log_store(dir / "audit.log", "audit");
  set_ui_language(Language::en);
  auto st = state(*store);
  EXPECT_TRUE(st.recent.empty());
  EXPECT_EQ(st.last_error, "ログ履歴の読み取りに失敗しました");
  EXPECT_TRUE(st.history_truncated);
}

TEST(LogStoreAppend, NumbersKeepsAndPublishesEveryLine) {
  test::TempDir dir;
  test::write_all(dir / "server.log", lines(1, 2));
  auto store = open_log_store(dir / "server.log", "runtime");
  // Subscribed before the append. try_recv does not wait, so the check below also requires the
  // record to be published by the time the append returns.
  auto rx = store->record_channel.subscribe();
  append_log_line(*store, "third");
  // Number 3 carries on from the two lines loaded at open.
  const BridgeLogLine expected{3, "runtime", "third", true};
  EXPECT_EQ(recent(*store).back(), expected);
  EXPECT_EQ(rx.try_recv().value, expected);
  EXPECT_EQ(test::read_all(dir / "server.log"), lines(1, 2) + "third\n");
}

TEST(LogStoreAppend, StartsAPartialLastLineAfreshButNotAnEmptyFile) {
  test::TempDir dir;
  test::write_all(dir / "a.log", "partial");
  test::write_all(dir / "b.log", "");
  auto a = open_log_store(dir / "a.log", "audit");
  auto b = open_log_store(dir / "b.log", "audit");
  append_log_line(*a, "next");
  append_log_line(*a, "more");
  append_log_line(*b, "first");
  // The open noted that "partial" lacks its line feed, so the first append puts one in front of
  // "next". That happens once, and "more" follows directly. An empty file has no line to finish
  // and gets none.
  EXPECT_EQ(test::read_all(dir / "a.log"), "partial\nnext\nmore\n");
  EXPECT_EQ(test::read_all(dir / "b.log"), "first\n");
}

TEST(LogStoreAppend, CreatesAMissingFileAndItsFolders) {
  test::TempDir dir;
  // Neither folder exists yet and the open reports nothing wrong. Once the first append returns,
  // both folders and the file are there.
  auto store = open_log_store(dir / "x" / "y" / "audit.log", "audit");
  EXPECT_EQ(state(*store).last_seq, 0u);
  append_log_line(*store, "one");
  EXPECT_EQ(recent(*store).front().seq, 1u);
  EXPECT_EQ(test::read_all(dir / "x" / "y" / "audit.log"), "one\n");
}

// The store may keep its file open between lines; a line after the file
// was removed, moved away, replaced or truncated still goes to the file the
// path names then, and the moved file gets nothing more.
TEST(LogStoreAppend, LinesFollowThePathWhenTheFileIsRemovedReplacedOrTruncated) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& log)> change;
    std::string after;        // the path's content after the second line
    std::string moved_after;  // audit.log.moved's, when the case moves it
  };
  const Case cases[] = {
      {"removed", [](const fs::path& log) { fs::remove(log); }, "second\n", ""},
      {"moved away, new file in place",
       [](const fs::path& log) {
         // A handle kept from the first line would follow the renamed file, and "second" would
         // land in audit.log.moved. The store has to notice that the path now names another file.
         fs::rename(log, log.string() + ".moved");
         test::write_all(log, "other\n");
       },
       "other\nsecond\n", "first\n"},
      {"replaced by rename",
       [](const fs::path& log) {
         // The new file is prepared beside the log and renamed over it, so the path is never
         // without a file. Checking only that the file exists would not reveal the change.
         test::write_all(log.string() + ".new", "kept\n");
         fs::rename(log.string() + ".new", log);
       },
       "kept\nsecond\n", ""},
      {"truncated", [](const fs::path& log) { fs::resize_file(log, 0); }, "second\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    const fs::path log = dir / "audit.log";
    auto store = open_log_store(log, "audit");
    append_log_line(*store, "first");
    c.change(log);
    // For the truncated row the file is the same but shorter. Writing at the remembered end would
    // leave a gap of zero bytes before "second".
    append_log_line(*store, "second");
    EXPECT_EQ(test::read_all(log), c.after);
    // An empty moved_after marks a case that moves nothing, so there is no second file to read.
    if (!c.moved_after.empty()) {
      EXPECT_EQ(test::read_all(log.string() + ".moved"), c.moved_after);
    }
    EXPECT_TRUE(recent(*store).back().persisted);
  }
}

TEST(LogStoreAppend, KeepsTheLatestThousandRecords) {
  test::TempDir dir;
  auto store = open_log_store(dir / "server.log", "runtime");
  for (int i = 1; i <= 1001; ++i) append_log_line(*store, std::to_string(i));
  auto st = state(*store);
  // Of 1001 records the oldest is dropped. Numbers are not given out again, so the list runs from
  // 2 to 1001, and history_truncated tells that something older is gone.
  ASSERT_EQ(st.recent.size(), 1000u);
  // Nobody listens here: the records still hold the lines' text.
  EXPECT_EQ(st.recent.front(), (BridgeLogLine{2, "runtime", "2", true}));
  EXPECT_EQ(st.recent.back(), (BridgeLogLine{1001, "runtime", "1001", true}));
  EXPECT_TRUE(st.history_truncated);
}

TEST(LogStoreAppend, FailedWriteIsStillNumberedKeptAndPublished) {
  test::TempDir dir;
  auto store = open_log_store(dir / "server.log", "runtime");
  auto rx = store->record_channel.subscribe();
  // Made after the open, so that the open finds nothing wrong and the failure comes from the
  // append itself.
  fs::create_directories(dir / "server.log");  // the log path cannot be opened as a file
  append_log_line(*store, "lost");
  auto st = state(*store);
  ASSERT_TRUE(st.last_error);
  // The kind given at open picks the name at the start of the message, here "Runtime" for
  // "runtime".
  EXPECT_TRUE(st.last_error->starts_with("Runtime log write failed: ")) << *st.last_error;
  EXPECT_EQ(rx.try_recv().value, (BridgeLogLine{1, "runtime", "lost", false}));

  fs::remove(dir / "server.log");
  append_log_line(*store, "kept");
  st = state(*store);
  // One good write clears the error. The lost line used up number 1 and is not tried again, so
  // "kept" gets number 2 and is alone in the file.
  EXPECT_FALSE(st.last_error);
  EXPECT_EQ(st.recent.back(), (BridgeLogLine{2, "runtime", "kept", true}));
  EXPECT_EQ(test::read_all(dir / "server.log"), "kept\n");
}

TEST(LogStoreAppend, WriteFailureTextIsLocalizedWithTheStoreName) {
  test::TempDir dir;
  auto store = open_log_store(dir / "audit.log", "audit");
  fs::create_directories(dir / "audit.log");
  set_ui_language(Language::zh_cn);
  // The message is put together when the write fails, in the language set at that moment, and
  // stays so after the switch back to English.
  append_log_line(*store, "x");
  set_ui_language(Language::en);
  auto err = state(*store).last_error.value_or("");
  EXPECT_TRUE(err.starts_with("审计日志写入失败：")) << err;
}

struct RotationCase {
  std::uint64_t size_before;
  bool rotates;
};

TEST(LogStoreRotation, RotatesAtTheLimitBeforeWriting) {
  // Rotation looks at the size before the write and leaves the new line out of account. One byte
  // below the limit the line is still added, and the file ends four bytes above it.
  const RotationCase cases[] = {{kLogRotateBytes, true}, {kLogRotateBytes - 1, false}};
  for (const auto& c : cases) {
    test::TempDir dir;
    auto store = open_log_store(dir / "audit.log", "audit");
    // resize_file needs an existing file, hence the empty one. The store is opened before this:
    // had it seen the filled file, which does not end in a line feed, it would add one first and
    // the growth would not be the five bytes of "next\n".
    test::write_all(dir / "audit.log", "");
    fs::resize_file(dir / "audit.log", c.size_before);
    append_log_line(*store, "next");
    SCOPED_TRACE(c.size_before);
    if (c.rotates) {
      EXPECT_EQ(fs::file_size(dir / "audit.log.1"), c.size_before);
      EXPECT_EQ(fs::file_size(dir / "audit.log"), 5u);
    } else {
      EXPECT_FALSE(fs::exists(dir / "audit.log.1"));
      EXPECT_EQ(fs::file_size(dir / "audit.log"), c.size_before + 5);
    }
  }
}

TEST(LogStoreRotation, ShiftsOlderFilesAndKeepsThree) {
  struct Case {
    std::vector<std::string> present;  // rotations present before, e.g. {"1", "3"}
    std::vector<std::pair<std::string, std::string>> after;  // suffix -> content
  };
  // Each file moves up by one and what stood at .3 is lost, even when .2 was free: from 1 and 3,
  // "r1" moves to .2 and "r3" is gone. A gap moves along as well: from 2 and 3, "r2" lands in .3
  // and .2 stays empty.
  const Case cases[] = {
      {{}, {{"", "new\n"}, {".1", "cur\n"}}},
      {{"1"}, {{"", "new\n"}, {".1", "cur\n"}, {".2", "r1\n"}}},
      {{"1", "3"}, {{"", "new\n"}, {".1", "cur\n"}, {".2", "r1\n"}}},
      {{"1", "2", "3"}, {{"", "new\n"}, {".1", "cur\n"}, {".2", "r1\n"}, {".3", "r2\n"}}},
      {{"2", "3"}, {{"", "new\n"}, {".1", "cur\n"}, {".3", "r2\n"}}},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    const fs::path log = dir / "audit.log";
    // The limit of 4 is exactly the size of "cur\n", so the one append below rotates once.
    auto store = open_log_store(log, "audit", 4);
    test::write_all(log, "cur\n");
    // The content names the number the file had before, so the table shows where each one went.
    for (const auto& n : c.present) test::write_all(rotated_log_path(log, std::stoi(n)), "r" + n + "\n");
    append_log_line(*store, "new");
    expect_log_files(dir.path(), c.after);
    EXPECT_TRUE(state(*store).recent.back().persisted);
  }
}

// Lines committed together still rotate where they would one by one: each
// is checked against the file as it stands just before it.
TEST(LogStoreRotation, LinesOfOneGroupRotateBetweenThemselves) {
  struct Case {
    std::uint64_t max_bytes;
    std::vector<std::pair<std::string, std::string>> after;  // suffix -> content
  };
  // Every line takes five bytes. With a limit of 10, "cccc" finds 10 bytes and rotates. With 11 it
  // finds 10, is still added, and "dddd" rotates at 15. With 5 every line after the first rotates.
  const Case cases[] = {
      {10, {{"", "cccc\ndddd\n"}, {".1", "aaaa\nbbbb\n"}}},
      {5, {{"", "dddd\n"}, {".1", "cccc\n"}, {".2", "bbbb\n"}, {".3", "aaaa\n"}}},
      {11, {{"", "dddd\n"}, {".1", "aaaa\nbbbb\ncccc\n"}}},
      {1000, {{"", "aaaa\nbbbb\ncccc\ndddd\n"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.max_bytes);
    test::TempDir dir;
    const fs::path log = dir / "audit.log";
    auto store = open_log_store(log, "audit", c.max_bytes);
    test::append_grouped(*store, "aaaa", {"bbbb", "cccc", "dddd"});
    expect_log_files(dir.path(), c.after);
    auto st = state(*store);
    ASSERT_EQ(st.recent.size(), 4u);
    // Numbering runs on across the files: the lines are 1 to 4 wherever each of them landed.
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(st.recent[i].seq, i + 1);
      EXPECT_EQ(st.recent[i].text, std::string(4, static_cast<char>('a' + i)));
      EXPECT_TRUE(st.recent[i].persisted);
    }
  }
}

TEST(LogStoreRotation, RotatedSizeSumsFileAndRotations) {
  test::TempDir dir;
  auto store = open_log_store(dir / "server.log", "runtime");
  EXPECT_EQ(rotated_log_size(*store), 0u);
  test::write_all(dir / "server.log", "12345");
  test::write_all(dir / "server.log.1", "123");
  test::write_all(dir / "server.log.3", "1");
  test::write_all(dir / "server.log.4", "ignored");
  // 5 + 3 + 1 bytes. The missing .2 adds nothing, and .4 lies beyond the three rotations that are
  // kept.
  EXPECT_EQ(rotated_log_size(*store), 9u);
  EXPECT_EQ(rotated_log_path(dir / "server.log", 2), dir / "server.log.2");
}

TEST(ReadLogTail, StopsAtTheByteBoundAndDropsThePartialFirstLine) {
  test::TempDir dir;
  // The first line alone is longer than 17 MiB, so the byte bound falls inside it. Its start is
  // not read, and the rest up to its line feed is dropped instead of passing for a whole line.
  std::string big(17 * 1024 * 1024, 'x');
  big += "tail-of-long\nb\nc\n";
  test::write_all(dir / "big.log", big);
  auto file = platform::ReadOnlyFile::open_no_follow(dir / "big.log");
  ASSERT_TRUE(file);
  auto tail = read_log_tail(*file);
  ASSERT_TRUE(tail);
  EXPECT_EQ(tail->text, "b\nc\n");
  EXPECT_TRUE(tail->more_before);
  EXPECT_TRUE(tail->ends_in_line_feed);
}

TEST(ReadLogTail, KeepsTheLastThousandLines) {
  test::TempDir dir;
  test::write_all(dir / "a.log", lines(1, 1000));
  test::write_all(dir / "b.log", lines(1, 1001) + "x");
  auto a = platform::ReadOnlyFile::open_no_follow(dir / "a.log");
  auto b = platform::ReadOnlyFile::open_no_follow(dir / "b.log");
  ASSERT_TRUE(a && b);
  auto ta = read_log_tail(*a);
  auto tb = read_log_tail(*b);
  ASSERT_TRUE(ta && tb);
  EXPECT_EQ(ta->text, lines(1, 1000));
  EXPECT_FALSE(ta->more_before);
  EXPECT_EQ(tb->text, lines(3, 1001) + "x");
  EXPECT_TRUE(tb->more_before);
  EXPECT_FALSE(tb->ends_in_line_feed);
}

TEST(NextLogLine, SplitsLinesAndRefusesForeignBytes) {
  LogLineCursor c{"a\r\nb\r\r\n\nlast\r"};
  std::vector<std::string> got;
  // The outer optional is empty at the end of the text and ends the loop. The inner result holds
  // either the line or the error, so both have to be checked.
  while (auto line = next_log_line(c)) {
    ASSERT_TRUE(*line);
    got.emplace_back(**line);
  }
  // Just one carriage return goes with a line feed: "b\r\r\n" keeps its first one, and "last\r",
  // which has no line feed, keeps its own.
  EXPECT_EQ(got, (std::vector<std::string>{"a", "b\r", "", "last\r"}));
  // The byte C3 opens a two-byte sequence and "(" cannot continue it. The good line before it is
  // still handed out.
  LogLineCursor bad{"ok\n\xc3(\n"};
  EXPECT_TRUE(*next_log_line(bad));
  auto r = next_log_line(bad);
  ASSERT_TRUE(r && !*r);
  EXPECT_EQ(r->error(), "stream did not contain valid UTF-8");
}

// Several writers and a live listener: every line lands in the files
// exactly once and whole, across rotations, and the listener accounts for
// every sequence number, either as a record or inside a reported gap.
TEST(LogStoreConcurrency, WritersLoseAndInterleaveNothingAcrossRotations) {
  constexpr int kWriters = 8;
  constexpr int kPerWriter = 400;
  constexpr std::uint64_t kTotal = kWriters * kPerWriter;
  test::TempDir dir;
  // 3,200 lines of about 81 bytes (259 KB): the file rotates twice and
  // everything stays within the file and its rotations.
  auto store = open_log_store(dir / "server.log", "runtime", 100 * 1024);
  // Subscribed before any writer starts, because the listener stops only when all kTotal numbers
  // are accounted for.
  auto rx = store->record_channel.subscribe();

  std::vector<std::uint64_t> seen;
  std::uint64_t missed = 0;
  std::thread listener([&] {
    std::uint64_t accounted = 0;
    while (accounted < kTotal) {
      auto r = rx.recv();
      // A listener that falls behind is told how many records it missed. Without adding them it
      // would wait for values that never come.
      if (r.status == Received<BridgeLogLine>::Status::lagged) {
        missed += r.missed;
        accounted += r.missed;
      } else if (r.status == Received<BridgeLogLine>::Status::value) {
        seen.push_back(r.value->seq);
        ++accounted;
      } else {
        // With any other status nothing more is to be expected. Leaving here turns that case into
        // a failed sum below instead of a listener that never ends.
        return;
      }
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w)
    writers.emplace_back([&, w] {
      for (int i = 0; i < kPerWriter; ++i)
        write_app_log_line(*store, "info", "writer " + std::to_string(w) + " line " + std::to_string(i));
    });
  for (auto& t : writers) t.join();
  // seen and missed are plain variables written by the listener, so they may be read only after
  // this join.
  listener.join();

  EXPECT_EQ(seen.size() + missed, kTotal);
  // Strictly rising numbers rule out both a changed order and a record delivered twice.
  for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_LT(seen[i - 1], seen[i]);
  EXPECT_EQ(state(*store).last_seq, kTotal);
  EXPECT_TRUE(fs::exists(dir / "server.log.2"));
  EXPECT_FALSE(fs::exists(dir / "server.log.3"));

  // A multiset, because a set would hide a line that was written twice.
  std::multiset<std::string> found;
  for (const char* name : {"server.log.2", "server.log.1", "server.log"}) {
    const std::string content = test::read_all(dir / name);
    // Rotation happens between lines, so every file must end with a whole one.
    ASSERT_TRUE(content.empty() || content.back() == '\n');
    LogLineCursor c{content};
    while (auto line = next_log_line(c)) {
      // Exceptions are off, so broken text gives a discarded value, which is no object. Two lines
      // written into each other fail here and are printed.
      auto j = nlohmann::json::parse(**line, nullptr, false);
      ASSERT_TRUE(j.is_object()) << **line;
      found.insert(j["message"].get<std::string>());
    }
  }
  ASSERT_EQ(found.size(), kTotal);
  // The files hold the lines in the order of their numbers, and no file grew
  // past the limit but by its last line.
  std::vector<std::string> file_order;
  // The highest number is the oldest file, so this order of names puts the lines back in the order
  // they were written.
  for (const char* name : {"server.log.2", "server.log.1", "server.log"}) {
    const std::string content = test::read_all(dir / name);
    LogLineCursor c{content};
    std::size_t before_last = 0;
    while (auto line = next_log_line(c)) {
      // The cursor stands just past the line feed, so taking off the line and one byte gives the
      // offset where the line began. An 80-byte line that ends at 162 began at 81. After the loop
      // this is the start of the file's last line.
      before_last = c.pos - (**line).size() - 1;
      file_order.emplace_back(**line);
    }
    // A last line that began at or past the limit should have gone to a new file. The current file
    // has not been rotated yet and is left out.
    if (std::string(name) != "server.log") {
      EXPECT_LT(before_last, 100u * 1024) << name;
    }
  }
  const auto kept = recent(*store);
  ASSERT_EQ(kept.size(), kLogRecentMax);
  for (std::size_t i = 0; i < kept.size(); ++i)
    EXPECT_EQ(kept[i].text, file_order[file_order.size() - kept.size() + i]) << i;
  // Each expected message is found once and the total is already known, so nothing foreign is in
  // the files either.
  for (int w = 0; w < kWriters; ++w)
    for (int i = 0; i < kPerWriter; ++i)
      EXPECT_EQ(found.count("writer " + std::to_string(w) + " line " + std::to_string(i)), 1u);
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

// Lines appended under a deferral take their place in the queue at once,
// and whoever waits for them is told only once they are in the file, while
// the committer that writes them is another writer's thread.
TEST(LogStoreDeferral, LinesKeepTheirOrderAndAreAnnouncedOnlyOnceInTheFile) {
  test::TempDir dir;
  auto store = open_log_store(dir / "audit.log", "audit");
  // These three stay outside the inner block because the committer uses the promise, and the last
  // check uses the lines, after the mutex is released.
  std::promise<std::string> announced;
  std::thread committer;
  DeferredLogLines lines;
  {
    // While this lock is held the committer can take its role but write nothing, which keeps the
    // state in between open for the checks.
    std::unique_lock hold(store->mutex);
    // A plain writer takes the committer role and waits for the store.
    committer = std::thread([&] { append_log_line(*store, "first"); });
    // Without this wait "a" could be queued ahead of "first" and take number 1.
    test::wait_for_queued(*store, 1);
    {
      // Inside this scope appends queue and return. A plain append here would wait for a commit
      // that needs the mutex this very thread holds.
      LogCommitDeferral deferral;
      append_log_line(*store, "a");  // returns although nothing can commit now
      append_log_line(*store, "b");
      lines = deferral.finish();
    }
    // settle must answer instead of waiting, since the committer cannot go on until this thread
    // lets go of the mutex.
    EXPECT_FALSE(lines.settle()) << "the committer's role is taken";
    // The callback reads the file at the moment it is told, so the value checked below shows what
    // was on disk then. Being called twice would throw, as a promise takes one value.
    lines.on_committed([&] { announced.set_value(test::read_all(dir / "audit.log")); });
    EXPECT_EQ(test::read_all(dir / "audit.log"), "");
  }
  EXPECT_EQ(announced.get_future().get(), "first\na\nb\n");
  committer.join();
  auto kept = recent(*store);
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[1], (BridgeLogLine{2, "audit", "a", true}));
  EXPECT_EQ(kept[2], (BridgeLogLine{3, "audit", "b", true}));
  EXPECT_TRUE(lines.settle());
}

// With nobody committing, settling or dropping the deferred lines commits
// them on the caller's thread; a failed write still ends the wait, with the
// line kept unpersisted as for a plain append.
TEST(LogStoreDeferral, LinesNobodyCommitsAreCommittedBySettlingOrDropping) {
  struct Case {
    const char* name;
    bool settle;        // settle, else drop the lines
    bool file_blocked;  // a folder in place of the file
  };
  for (const Case& c : {Case{"settled", true, false}, Case{"dropped", false, false},
                        Case{"settled, write fails", true, true}, Case{"dropped, write fails", false, true}}) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    auto store = open_log_store(dir / "audit.log", "audit");
    // The folder makes the write fail, as in the append tests above.
    if (c.file_blocked) fs::create_directories(dir / "audit.log");
    {
      LogCommitDeferral deferral;
      append_log_line(*store, "x");
      // Declared inside the block on purpose: in the dropped cases its destructor commits the line
      // at the closing brace, before the records are read.
      DeferredLogLines lines = deferral.finish();
      EXPECT_TRUE(recent(*store).empty()) << "queued, not committed";
      if (c.settle) {
        // True means that the wait is over, not that the line was saved. It is also returned when
        // the write failed, and persisted tells the two apart.
        EXPECT_TRUE(lines.settle());
        bool called = false;
        lines.on_committed([&] { called = true; });
        EXPECT_TRUE(called) << "committed lines are announced at once";
      }
    }
    auto kept = recent(*store);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0], (BridgeLogLine{1, "audit", "x", !c.file_blocked}));
    EXPECT_EQ(state(*store).last_error.has_value(), c.file_blocked);
    if (!c.file_blocked) {
      EXPECT_EQ(test::read_all(dir / "audit.log"), "x\n");
      // Appends outside the deferral wait for their commit again.
      append_log_line(*store, "y");
      EXPECT_EQ(test::read_all(dir / "audit.log"), "x\ny\n");
    }
  }
}

// A line made later takes its place when it is queued and is made (and
// masked) exactly once: by its owner settling, by a committer that reaches
// it first, when it is dropped, or by both at once.
TEST(LogStoreDeferral, LinesMadeLaterKeepTheirPlaceAndAreMadeOnceMasked) {
  enum class Who { owner, committer, dropped, both };
  struct Case {
    const char* name;
    Who who;
  };
  const std::string secret = "s3cr3t-made-later";
  for (const Case& c : {Case{"the owner settles", Who::owner}, Case{"a committer reaches it", Who::committer},
                        Case{"dropped", Who::dropped}, Case{"both at once", Who::both}}) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    auto store = open_log_store(dir / "audit.log", "audit");
    register_log_secret(*store, secret);
    const std::string masked = mask_log_line(*store, "made " + secret);
    // The expected text comes from the same masking function, so this makes sure that it really
    // hides the secret. Otherwise the comparisons below would prove nothing.
    ASSERT_EQ(masked.find(secret), std::string::npos);
    // Atomic because the line may be made on the committer's thread. It is declared, like the
    // promises, before the lines object whose destruction can still run the maker.
    std::atomic<int> made{0};
    std::promise<void> entered, go;
    std::shared_future<void> going = go.get_future().share();
    // Only the case with two threads stops the maker halfway. In the others it would wait for a go
    // that nobody gives.
    const bool hold = c.who == Who::both;
    // Held by pointer so that the dropped case can destroy it at a chosen point, before "after" is
    // appended.
    auto lines = std::make_unique<DeferredLogLines>();
    {
      LogCommitDeferral deferral;
      append_log_line_made_later(*store, [&, hold, going]() -> std::string {
        ++made;
        if (hold) {
          entered.set_value();
          going.wait();
        }
        return "made " + secret;
      });
      *lines = deferral.finish();
    }
    EXPECT_EQ(made.load(), 0) << "queued, not made";
    switch (c.who) {
      case Who::owner:
        EXPECT_TRUE(lines->settle());
        append_log_line(*store, "after");
        break;
      case Who::committer:
        append_log_line(*store, "after");  // commits the queue, this line first
        EXPECT_TRUE(lines->settle());
        break;
      case Who::dropped:
        lines.reset();
        append_log_line(*store, "after");
        break;
      case Who::both: {
        std::thread committer([&] { append_log_line(*store, "after"); });
        // Makes sure that the committer is already inside the maker before the owner starts, so
        // the owner cannot be the one to make the line.
        entered.get_future().wait();  // the committer is making the line
        std::thread owner([&] { lines->settle(); });  // waits for the making, then for the commit
        // The owner may or may not have reached settle by now. Either way the line must be made
        // once, and both threads are joined before the results are read.
        go.set_value();
        committer.join();
        owner.join();
        EXPECT_TRUE(lines->settle());
        break;
      }
    }
    EXPECT_EQ(made.load(), 1);
    // In all four cases the line made later keeps the place it had when it was queued, ahead of
    // "after".
    EXPECT_EQ(test::read_all(dir / "audit.log"), masked + "\nafter\n");
    auto kept = recent(*store);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0], (BridgeLogLine{1, "audit", masked, true}));
    EXPECT_EQ(kept[1].text, "after");
  }
}

// Settling soon hands the commit to the caller's scheduler once for every
// owner that comes before it runs, and its one run writes all their lines as
// one group; a task never run commits when it goes; a plain append meanwhile
// does not wait for the task. A line alone in the queue (nobody queueing
// beside it) is committed at once, without a task.
TEST(LogStoreDeferral, ACommitSettledSoonWritesTheLinesOfEveryOwnerBeforeIt) {
  enum class Then { run, drop, plain_append_first };
  struct Case {
    const char* name;
    Then then;
  };
  for (const Case& c : {Case{"run", Then::run}, Case{"dropped unrun", Then::drop},
                        Case{"a plain append first", Then::plain_append_first}}) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    auto store = open_log_store(dir / "audit.log", "audit");
    // Stands for the caller's event loop: a task stays here until the test runs or drops it.
    // Declared after the store, so tasks still left at the end go first.
    std::vector<LogCommitTask> tasks;
    const LogCommitScheduler schedule = [&](LogCommitTask t) { tasks.push_back(std::move(t)); };
    // One deferral for each call, so that every line has an owner of its own.
    auto queued = [&](const std::string& line) {
      LogCommitDeferral deferral;
      append_log_line(*store, line);
      return deferral.finish();
    };
    std::vector<DeferredLogLines> owners;
    std::vector<int> announced;
    // All three are queued before the first one settles. Settled one by one, each would be alone
    // in the queue and be committed at once.
    for (int i = 0; i < 3; ++i) owners.push_back(queued("line " + std::to_string(i)));
    for (int i = 0; i < 3; ++i) {
      // False means the commit is still to come, so the callback below is kept for later. The
      // second and third owners rely on the first one's task.
      EXPECT_FALSE(owners[i].settle_soon(schedule));
      owners[i].on_committed([&announced, i] { announced.push_back(i); });
    }
    ASSERT_EQ(tasks.size(), 1u) << "one commit on its way for all three";
    EXPECT_EQ(test::read_all(dir / "audit.log"), "");
    switch (c.then) {
      case Then::run: tasks.front()(); break;
      case Then::drop: tasks.clear(); break;
      case Then::plain_append_first: append_log_line(*store, "plain"); break;
    }
    const std::string lines = "line 0\nline 1\nline 2\n";
    // Whichever way the commit came about, the owners have been told by now, once each and in the
    // order of their lines.
    EXPECT_EQ(announced, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(test::read_all(dir / "audit.log"), c.then == Then::plain_append_first ? lines + "plain\n" : lines);
    for (auto& o : owners) EXPECT_TRUE(o.settle_soon(schedule));
    // After the plain append the task is still here although its lines are already written. The
    // count below shows that dropping it adds no record.
    tasks.clear();  // a task that finds nothing queued writes nothing
    EXPECT_EQ(recent(*store).size(), c.then == Then::plain_append_first ? 4u : 3u);
    // The file text expected below has no "plain" line, so that case ends here.
    if (c.then != Then::plain_append_first) {
      DeferredLogLines alone = queued("alone");
      EXPECT_TRUE(alone.settle_soon(schedule));
      EXPECT_TRUE(tasks.empty());
      EXPECT_EQ(test::read_all(dir / "audit.log"), lines + "alone\n");
      // Two queued: the first owner schedules again.
      DeferredLogLines first = queued("first"), second = queued("second");
      EXPECT_FALSE(first.settle_soon(schedule));
      EXPECT_FALSE(second.settle_soon(schedule));
      // The list was empty before, so the one task is the first owner's, and the second added
      // none.
      EXPECT_EQ(tasks.size(), 1u);
    }
  }
}

}  // namespace
}  // namespace qv
