// Fixtures of the file-search tests: a clock that moves only when told,
// folder trees with chosen modification times, and a plain hit builder.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "core/access/access_runtime.h"
#include "core/search/index_manager.h"

namespace qv::test {

// A steady clock that a test moves by hand; optionally it also moves by
// `step` on every reading (to end build slices by time).
class FakeClock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  search::ClockFn fn() {
    return [s = state_] {
      s->now += s->step;
      return s->now;
    };
  }
  void advance(std::chrono::milliseconds d) { state_->now += d; }
  void set_step(std::chrono::milliseconds d) { state_->step = d; }

 private:
  struct State {
    time_point now{std::chrono::hours(1000)};
    std::chrono::milliseconds step{0};
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Creates the file (and its folders) with `content`; with `unix_ms`, also
// sets its last-write time.
void make_file(const std::filesystem::path& p, const std::string& content = "x",
               std::optional<std::int64_t> unix_ms = std::nullopt);
void set_mtime(const std::filesystem::path& p, std::int64_t unix_ms);

// A hit from the disk: the file must exist; size and time read now.
search::HitBuilder disk_hit_builder();

// prefix + i + suffix (built without operator+, which trips a false
// -Wrestrict warning of the cross compiler).
std::string numbered(std::string_view prefix, int i, std::string_view suffix = "");

// Adds an enabled agent token with these scopes and folders to the
// runtime; returns its secret.
std::string add_search_token(access::AccessRuntime& runtime, stores::AgentTokenScopes scopes,
                             std::optional<std::set<std::string>> roots);

// Runs build slices until the build is published (or `max_slices` pass).
search::SliceResult finish_build(search::FileNameIndex& index, const search::ClockFn& clock,
                                 int max_slices = 100000);

}  // namespace qv::test
