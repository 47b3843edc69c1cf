#include "app/commands/registry.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

#include "core/base/blocking.h"

namespace qv::app {

namespace {

constexpr auto kTable = std::to_array<CommandSpec>({
#define QV_COMMAND(name, mode) {#name, RunMode::mode},
#include "app/commands/command_table.inc"
#undef QV_COMMAND
});

[[noreturn]] void refuse(std::string_view name, const char* why) {
  std::fprintf(stderr, "command %.*s: %s\n", static_cast<int>(name.size()), name.data(), why);
  std::abort();
}

// Parameters, not captures: they live in the coroutine's frame.
boost::asio::awaitable<Result<CommandValue>> run_on_blocking_pool(CommandBody body, CommandArgs args) {
  std::string name = args.command();
  auto job = [body = std::move(body), args = std::move(args)] { return body(args); };
  auto out = co_await async::run_blocking(std::move(job));
  if (!out) co_return fail("the command " + name + " did not complete");
  co_return std::move(*out);
}

}  // namespace

std::span<const CommandSpec> command_table() { return kTable; }

const CommandSpec* find_command_spec(std::string_view name) {
  auto it = std::lower_bound(kTable.begin(), kTable.end(), name,
                             [](const CommandSpec& s, std::string_view n) { return s.name < n; });
  return it != kTable.end() && it->name == name ? &*it : nullptr;
}

void CommandRegistry::check(std::string_view name, RunMode mode) const {
  const CommandSpec* spec = find_command_spec(name);
  if (!spec) refuse(name, "not in the command table");
  if (spec->mode != mode) refuse(name, "registered with the other run mode");
  if (dispatcher_.has(name)) refuse(name, "registered twice");
}

void CommandRegistry::sync(std::string_view name, CommandBody body) {
  check(name, RunMode::sync);
  dispatcher_.add(std::string(name), RunMode::sync, std::move(body));
}

void CommandRegistry::async(std::string_view name, CoroutineBody body) {
  check(name, RunMode::async);
  dispatcher_.add_coroutine(std::string(name), std::move(body));
}

void CommandRegistry::blocking(std::string_view name, CommandBody body) {
  check(name, RunMode::async);
  dispatcher_.add_coroutine(std::string(name), [body = std::move(body)](CommandArgs args) {
    return run_on_blocking_pool(body, std::move(args));
  });
}

}  // namespace qv::app
