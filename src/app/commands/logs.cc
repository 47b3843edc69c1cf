// The log page's clearing and export commands.
#include "app/base/app_context.h"
#include "app/commands/families.h"
#include "core/base/blocking.h"
#include "core/base/language.h"
#include "service/operations/logs.h"
#include "service/state/service_controller.h"

namespace qv::app {

namespace {

constexpr Message kClearInterrupted{{"清除日志任务中断", "The log clearing task was interrupted",
                                     "ログクリアタスクが中断されました", "로그 지우기 작업이 중단되었습니다"}};
constexpr Message kExportIncomplete{{"导出日志任务未完成", "The log export task did not complete",
                                     "ログのエクスポートが完了しませんでした", "로그 내보내기 작업이 완료되지 않았습니다"}};

using Awaitable = boost::asio::awaitable<Result<CommandValue>>;

}  // namespace

void add_log_commands(CommandRegistry& r) {
  r.async("clear_logs", [env = r.env()](CommandArgs args) -> Awaitable {
    QV_CO_ARG(word, args.required<std::string>("scope"));
    auto scope = service::operations::clear_scope_from_text(word);
    if (!scope) co_return fail(args.argument_error("scope", scope.error()));
    auto job = [controller = env.controller, s = *scope] { return service::operations::clear_logs(*controller, s); };
    auto removed = co_await async::run_blocking(std::move(job));
    if (!removed) co_return fail(localized_text(kClearInterrupted));
    if (!*removed) co_return fail(removed->error());
    env.host->emit_event("bridge-log-gap", "null");
    co_return CommandValue{{"removed", **removed}};
  });
  r.async("export_logs", [env = r.env()](CommandArgs args) -> Awaitable {
    QV_CO_ARG(default_name, args.required<std::string>("defaultName"));
    QV_CO_ARG(format, args.required<std::string>("format"));
    QV_CO_ARG(content, args.required<std::string>("content"));
    QV_CO_ARG(redact, args.required<bool>("redactPrivate"));
    const service::operations::DiagnosticStatus status = service::operations::diagnostic_status(
        *env.controller, std::string(kVersionText), install_kind(*env.controller));
    auto prepared = service::operations::prepare_log_export(*env.controller,
                                                            {default_name, format, std::move(content), redact}, status);
    if (!prepared) co_return fail(prepared.error());
    auto job = [host = env.host, p = std::move(*prepared)]() -> Result<CommandValue> {
      auto chosen = host->ask_save_file(p.title, p.filter_name, p.extension, p.file_name);
      if (!chosen) return nullptr;
      auto written = service::operations::write_log_export(*chosen, p.extension, p.content);
      if (!written) return fail(written.error());
      return *written;
    };
    auto done = co_await async::run_blocking(std::move(job));
    if (!done) co_return fail(localized_text(kExportIncomplete));
    co_return std::move(*done);
  });
}

}  // namespace qv::app
