// The update and change-log commands: check_updates, get_update_state,
// install_update, get_bundled_changelog, fetch_remote_changelog.
#include "app/commands/families.h"
#include "core/base/blocking.h"
#include "app/updater/changelog.h"
#include "app/updater/update_check.h"
#include "app/updater/update_install.h"

namespace qv::app {

namespace {

using Awaitable = boost::asio::awaitable<Result<CommandValue>>;
constexpr std::string_view kNoUpdater = "the updater state is not available";

CommandValue parsed(const std::string& text) { return CommandValue::parse(text); }

Result<Language> language_arg(const CommandArgs& args) {
  auto raw = args.required<nlohmann::json>("language");
  if (!raw) return std::unexpected(raw.error());
  auto language = updater::parse_language_arg(*raw);
  if (!language) return fail(args.argument_error("language", language.error()));
  return language;
}

}  // namespace

void add_update_commands(CommandRegistry& r) {
  r.async("check_updates", [env = r.env()](CommandArgs) -> Awaitable {
    if (!env.updater) co_return fail(std::string(kNoUpdater));
    auto status = co_await updater::check_for_update({env.controller, env.host, env.updater}, false);
    if (!status) co_return fail(status.error());
    co_return parsed(updater::serialize_update_status(*status));
  });
  r.sync("get_update_state", [env = r.env()](const CommandArgs& args) -> Result<CommandValue> {
    QV_ARG(consume, args.optional<bool>("consumePrompt"));
    if (!env.updater) return fail(std::string(kNoUpdater));
    return parsed(updater::update_state_json(*env.updater, consume.value_or(false)));
  });
  r.async("install_update", [env = r.env()](CommandArgs) -> Awaitable {
    if (!env.updater) co_return fail(std::string(kNoUpdater));
    auto done = co_await updater::install_update_download({env.controller, env.host, env.updater});
    if (!done) co_return fail(done.error());
    co_return nullptr;
  });
  r.sync("get_bundled_changelog", [env = r.env()](const CommandArgs& args) -> Result<CommandValue> {
    QV_ARG(language, language_arg(args));
    if (!env.updater) return fail(std::string(kNoUpdater));
    return parsed(updater::get_bundled_changelog(*env.updater, language));
  });
  r.async("fetch_remote_changelog", [env = r.env()](CommandArgs args) -> Awaitable {
    QV_CO_ARG(language, language_arg(args));
    if (!env.updater) co_return fail(std::string(kNoUpdater));
    auto job = [rt = env.updater, language] { return updater::fetch_remote_changelog(*rt, language); };
    auto done = co_await async::run_blocking(std::move(job));
    if (!done) co_return fail(std::string("fetch_remote_changelog did not complete"));
    if (!*done) co_return fail(done->error());
    co_return parsed(**done);
  });
}

}  // namespace qv::app
