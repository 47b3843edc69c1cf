// The body of POST /agent/v1/exec and its strict reader: an object with
// only the ten known members (or an array of at most ten values in their
// order), each at most once and of its own type.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/exec/exec_types.h"

namespace qv::exec {

struct ExecRequest {
  std::string root;
  std::optional<std::string> cwd;
  ExecMode mode = ExecMode::direct;
  std::optional<std::string> program;
  std::vector<std::string> args;
  std::optional<std::string> command;
  std::optional<std::string> reason;
  bool unsandboxed = false;
  std::optional<std::uint64_t> timeout_sec;
  std::optional<std::uint64_t> wait_ms;
};

// The request, or why the text is none: the strict reader's wording
// ("unknown field `x`, expected one of `root`, ...", "duplicate field
// `x`"), a member's error after its name ("`wait_ms`: invalid type: ..."),
// or the JSON syntax error. An empty text reads as {}.
Result<ExecRequest> read_exec_request(std::string_view body);

}  // namespace qv::exec
