// The page's named commands, family by family. The table below
// (command_table.inc, which the page's types are generated from too) is the
// whole command set with each command's run mode; a family file
// (status.cc, snapshot.cc, ...) registers the bodies it has built through
// a CommandRegistry, which takes the run mode from the table. Every name
// of the table has a body: the registry's test fails on one that no
// family registers (the shell would answer it "command ... not found").
//
// Bodies: `sync` ones run inside the call on the main thread and must be
// short; `async` ones are coroutines on the desktop runtime; `blocking`
// ones are async commands whose body is plain blocking work, run on the
// blocking pool.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "app/base/command_dispatcher.h"
#include "app/base/desktop_host.h"

namespace qv::service {
class ServiceController;
}

namespace qv::app {

namespace updater {
class UpdaterRuntime;
}

struct CommandSpec {
  std::string_view name;
  RunMode mode;
};

// All commands, alphabetical.
std::span<const CommandSpec> command_table();
const CommandSpec* find_command_spec(std::string_view name);

struct CommandEnv {
  std::shared_ptr<service::ServiceController> controller;
  DesktopHost* host = nullptr;
  // The update and change-log commands' state; none: they fail.
  std::shared_ptr<updater::UpdaterRuntime> updater;
  // The public connection test's trust roots in place of the system's
  // (the page-test build only, startup.h); none: the system's.
  std::optional<std::filesystem::path> connection_test_ca_file;
};

class CommandRegistry {
 public:
  CommandRegistry(CommandDispatcher& dispatcher, CommandEnv env) : dispatcher_(dispatcher), env_(std::move(env)) {}

  const CommandEnv& env() const { return env_; }
  const std::shared_ptr<service::ServiceController>& controller() const { return env_.controller; }
  DesktopHost& host() const { return *env_.host; }

  // Each ends the program when the table has no such name, gives it the
  // other run mode or a family registered it already: a build error caught
  // by the registry's test.
  void sync(std::string_view name, CommandBody body);
  void async(std::string_view name, CoroutineBody body);
  void blocking(std::string_view name, CommandBody body);

 private:
  void check(std::string_view name, RunMode mode) const;
  CommandDispatcher& dispatcher_;
  CommandEnv env_;
};

// Registers every family's commands (families.cc: one line per family).
void register_all_commands(CommandRegistry& registry);

}  // namespace qv::app

// Reading one argument inside a body: `QV_ARG(id, args.required<std::string>("id"));`
// declares `id` or returns the argument error; QV_CO_ARG does the same in a
// coroutine body.
#define QV_ARG(var, expr)                                       \
  auto var##_read = (expr);                                     \
  if (!var##_read) return std::unexpected(var##_read.error());  \
  auto var = std::move(*var##_read)
#define QV_CO_ARG(var, expr)                                       \
  auto var##_read = (expr);                                        \
  if (!var##_read) co_return std::unexpected(var##_read.error());  \
  auto var = std::move(*var##_read)
