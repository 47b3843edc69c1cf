// The one mapping from a failure of the handle-based file layer to the
// answer an agent sees. Path-guard refusals are answered before any handle
// is opened and do not come here.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/handle.h"

namespace qv::api {

inline constexpr std::string_view kPathChangedRetry = "path changed; retry";

// The system's own text for an error ("Permission denied (os error 13)"),
// without the name of the call that failed; an error that carries only a
// text ("invalid directory information") is that text.
std::string system_error_display(const platform::SysError& e);

struct FileErrorAnswer {
  unsigned status;
  std::string error;
  std::string message = {};  // which of the cases behind `error` it is; empty = none
};

// `not_found_text` is the endpoint's text for a missing object or one of
// the wrong kind ("not a file" for reads, "not a directory" for listings),
// with `message` saying which: nothing there, a folder, or a file; writes
// and folder creation pass none, and a missing object then means the path
// changed under them (409, retry).
FileErrorAnswer file_error_answer(const platform::HandleError& e, std::optional<std::string_view> not_found_text);

}  // namespace qv::api
