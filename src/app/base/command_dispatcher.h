// The back-end side of the page's named commands. A command is found by its
// exact name; its body reads its arguments under their camelCase keys from
// the one JSON object the page sends and answers a JSON value or an error
// text. Synchronous commands run inside the call, on the calling thread
// (the main thread, so they answer before any other window event is
// handled); asynchronous ones run as a detached task on the asynchronous
// runtime and answer from there. Every handled call gets exactly one answer.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <type_traits>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/base/result.h"

namespace qv::app {

struct CommandAnswer {
  bool ok = false;
  std::string body;  // ok: the JSON text of the value; otherwise the error text
};
using Reply = std::function<void(CommandAnswer)>;

// The arguments of one call. Readers fail with the shell's argument error,
// which names the key and the command; keys nobody reads are ignored.
class CommandArgs {
 public:
  CommandArgs(std::string_view command, nlohmann::json object) : command_(command), object_(std::move(object)) {}

  template <class T>
  Result<T> required(std::string_view key) const {
    auto it = object_.find(key);
    if (it == object_.end()) return fail(error(key, "command " + command_ + " missing required key " + std::string(key)));
    return convert<T>(key, *it);
  }
  // A missing key and a JSON null both mean "not given".
  template <class T>
  Result<std::optional<T>> optional(std::string_view key) const {
    auto it = object_.find(key);
    if (it == object_.end() || it->is_null()) return std::optional<T>{};
    auto v = convert<T>(key, *it);
    if (!v) return std::unexpected(v.error());
    return std::optional<T>(std::move(*v));
  }
  const std::string& command() const { return command_; }
  // The shell's argument error for `key` with the reader's `reason`.
  std::string argument_error(std::string_view key, const std::string& reason) const { return error(key, reason); }

 private:
  template <class T>
  Result<T> convert(std::string_view key, const nlohmann::json& value) const {
    // The JSON library would wrap -1 into a huge unsigned number and cut
    // 1.5 to 1; an argument of an integer type takes only whole numbers in
    // its range.
    if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
      const bool fits = std::is_unsigned_v<T> ? value.is_number_unsigned() : value.is_number_integer();
      if (!fits) return fail(error(key, "invalid type: expected " + std::string(std::is_unsigned_v<T> ? "an unsigned integer" : "an integer") + ", found " + value.type_name()));
      if (std::is_unsigned_v<T> ? value.get<std::uint64_t>() > std::numeric_limits<T>::max()
                                : (value.get<std::int64_t>() > static_cast<std::int64_t>(std::numeric_limits<T>::max()) ||
                                   value.get<std::int64_t>() < static_cast<std::int64_t>(std::numeric_limits<T>::min())))
        return fail(error(key, "invalid value: integer out of range"));
    }
    try {
      return value.get<T>();
    } catch (const nlohmann::json::exception& e) {
      return fail(error(key, e.what()));
    }
  }
  std::string error(std::string_view key, const std::string& reason) const;

  std::string command_;
  nlohmann::json object_;
};

enum class RunMode { sync, async };
// An answer keeps its keys in the order the body wrote them: records
// written directly come out in field order, value trees (nlohmann::json,
// which converts) alphabetically.
using CommandValue = nlohmann::ordered_json;
using CommandBody = std::function<Result<CommandValue>(const CommandArgs&)>;
// An asynchronous body that waits (locks, timers, blocking-pool jobs,
// child processes) without holding a runtime thread.
using CoroutineBody = std::function<boost::asio::awaitable<Result<CommandValue>>(CommandArgs)>;

class CommandDispatcher {
 public:
  explicit CommandDispatcher(boost::asio::any_io_executor runtime) : runtime_(std::move(runtime)) {}

  // Sync: `body` runs inside invoke(). Async: it runs on a runtime thread.
  void add(std::string name, RunMode mode, CommandBody body);
  // Async: `body` runs as a detached task on the runtime.
  void add_coroutine(std::string name, CoroutineBody body);

  // Finds the command and runs it with `raw_args` (the JSON text of the
  // argument object; empty means {}). Answers false, touching nothing and
  // never calling `reply`, when no command has that name.
  bool invoke(std::string_view name, std::string_view raw_args, Reply reply) const;

  bool has(std::string_view name) const;

 private:
  struct Entry {
    RunMode mode;
    CommandBody body;
    CoroutineBody coroutine;  // set for coroutine bodies, `body` empty
  };
  boost::asio::any_io_executor runtime_;
  std::map<std::string, Entry, std::less<>> commands_;
};

// The shell's text for a name that no command has.
std::string command_not_found(std::string_view name);

}  // namespace qv::app
