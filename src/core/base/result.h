// Results. Operations return std::expected: the value, or a message text
// ready to show (already localized where the text is user-facing). No
// exception crosses a module boundary.
#pragma once

#include <expected>
#include <string>

namespace qv {

template <class T>
using Result = std::expected<T, std::string>;
using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string message) {
  return std::unexpected(std::move(message));
}

}  // namespace qv
