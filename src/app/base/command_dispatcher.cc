#include "app/base/command_dispatcher.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

namespace qv::app {

std::string CommandArgs::error(std::string_view key, const std::string& reason) const {
  return "invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + reason;
}

std::string command_not_found(std::string_view name) { return "command " + std::string(name) + " not found"; }

void CommandDispatcher::add(std::string name, RunMode mode, CommandBody body) {
  commands_[std::move(name)] = Entry{mode, std::move(body), {}};
}

void CommandDispatcher::add_coroutine(std::string name, CoroutineBody body) {
  commands_[std::move(name)] = Entry{RunMode::async, {}, std::move(body)};
}

bool CommandDispatcher::has(std::string_view name) const { return commands_.find(name) != commands_.end(); }

namespace {

Result<nlohmann::json> parse_args(const std::string& name, const std::string& raw) {
  nlohmann::json args = nlohmann::json::object();
  if (!raw.empty()) {
    args = nlohmann::json::parse(raw, nullptr, /*allow_exceptions=*/false);
    if (args.is_discarded() || !args.is_object())
      return fail("invalid args for command `" + name + "`: the arguments must be one JSON object");
  }
  return args;
}

CommandAnswer to_answer(const Result<CommandValue>& value) {
  if (!value) return {false, value.error()};
  try {
    return {true, value->dump()};
  } catch (const nlohmann::json::exception& e) {
    return {false, e.what()};
  }
}

CommandAnswer run_body(const std::string& name, const std::string& raw, const CommandBody& body) {
  auto args = parse_args(name, raw);
  if (!args) return {false, args.error()};
  return to_answer(body(CommandArgs(name, std::move(*args))));
}

// Parameters, not captures, so that they live in the coroutine's frame.
boost::asio::awaitable<void> run_coroutine(std::string name, std::string raw, CoroutineBody body, Reply reply) {
  auto args = parse_args(name, raw);
  if (!args) {
    reply({false, args.error()});
    co_return;
  }
  Result<CommandValue> value = co_await body(CommandArgs(name, std::move(*args)));
  reply(to_answer(value));
}

}  // namespace

bool CommandDispatcher::invoke(std::string_view name, std::string_view raw_args, Reply reply) const {
  auto it = commands_.find(name);
  if (it == commands_.end()) return false;
  if (it->second.mode == RunMode::sync) {
    reply(run_body(it->first, std::string(raw_args), it->second.body));
    return true;
  }
  if (it->second.coroutine) {
    boost::asio::co_spawn(runtime_, run_coroutine(it->first, std::string(raw_args), it->second.coroutine, std::move(reply)),
                          boost::asio::detached);
    return true;
  }
  boost::asio::post(runtime_, [name = it->first, raw = std::string(raw_args), body = it->second.body,
                               reply = std::move(reply)] { reply(run_body(name, raw, body)); });
  return true;
}

}  // namespace qv::app
