// The File Access page's commands: saving the policy, the folder and disk
// lists, the folder picker and typed network folders.
#include "app/commands/families.h"
#include "app/commands/record_args.h"
#include "core/stores/access_settings.h"
#include "core/stores/access_validation.h"
#include "core/access/access_runtime.h"
#include "core/base/blocking.h"
#include "service/state/service_controller.h"
#include "core/base/language.h"
#include "service/operations/file_access.h"
#include "service/operations/folders.h"

namespace qv::app {

namespace {

constexpr Message kListFailed{{"无法读取本地磁盘列表", "Could not read the local disk list",
                               "ローカルディスクの一覧を読み取れませんでした", "로컬 디스크 목록을 읽을 수 없습니다"}};
constexpr Message kPickerIncomplete{{"文件夹选择器未完成", "The folder picker did not complete",
                                     "フォルダーの選択が完了しませんでした", "폴더 선택이 완료되지 않았습니다"}};
constexpr Message kJobIncomplete{{"文件夹读取未完成", "Reading the folders did not complete",
                                  "フォルダーの読み取りが完了しませんでした", "폴더 읽기가 완료되지 않았습니다"}};

using Awaitable = boost::asio::awaitable<Result<CommandValue>>;

}  // namespace

void add_file_access_commands(CommandRegistry& r) {
  r.async("save_file_access", [env = r.env()](CommandArgs args) -> Awaitable {
    QV_CO_ARG(policy, record_arg(args, "policy", stores::access_policy_from_json));
    QV_CO_ARG(edit_raw, args.optional<json::Value>("edit"));
    std::optional<service::operations::FileAccessEdit> edit;
    if (edit_raw) {
      auto e = service::operations::file_access_edit_from_json(*edit_raw);
      if (!e) co_return fail(args.argument_error("edit", e.error()));
      edit = *e;
    }
    auto saved = co_await service::operations::save_file_access(env.controller, std::move(policy), edit);
    if (!saved) co_return fail(saved.error());
    co_return nullptr;
  });
  r.async("list_authorized_roots", [env = r.env()](CommandArgs) -> Awaitable {
    auto job = [access = env.controller->access] { return service::operations::list_authorized_roots(*access); };
    auto roots = co_await async::run_blocking(std::move(job));
    if (!roots) co_return fail(localized_text(kJobIncomplete));
    co_return service::operations::folder_entries_json(*roots);
  });
  r.async("list_authorized_subfolders", [env = r.env()](CommandArgs args) -> Awaitable {
    QV_CO_ARG(alias, args.required<std::string>("alias"));
    QV_CO_ARG(relative, args.optional<std::string>("relative"));
    auto job = [access = env.controller->access, alias, relative] {
      return service::operations::list_authorized_subfolders(*access, alias, relative);
    };
    auto listed = co_await async::run_blocking(std::move(job));
    if (!listed) co_return fail(localized_text(kJobIncomplete));
    if (!*listed) co_return fail(listed->error());
    co_return service::operations::folder_entries_json(**listed);
  });
  r.async("list_local_disks", [env = r.env()](CommandArgs) -> Awaitable {
    auto job = [access = env.controller->access] { return service::operations::list_local_disks(*access); };
    auto disks = co_await async::run_blocking(std::move(job));
    if (!disks) co_return fail(localized_text(kListFailed));
    co_return CommandValue(*disks);
  });
  r.async("resolve_network_folder", [env = r.env()](CommandArgs args) -> Awaitable {
    QV_CO_ARG(path, args.required<std::string>("path"));
    QV_CO_ARG(existing, args.required<std::vector<std::string>>("existing"));
    auto job = [access = env.controller->access, path, existing] {
      return service::operations::resolve_network_folder(*access, path, existing);
    };
    auto resolved = co_await async::run_blocking(std::move(job));
    if (!resolved) co_return fail(localized_text(kJobIncomplete));
    if (!*resolved) co_return fail(resolved->error());
    co_return **resolved;
  });
  r.async("pick_directory", [env = r.env()](CommandArgs args) -> Awaitable {
    QV_CO_ARG(existing, args.required<std::vector<std::string>>("existing"));
    const Language language = env.controller->desktop_state.read()->language;
    // The development profile keeps its shared test folder in its data
    // folder: the picker starts there.
    std::optional<std::filesystem::path> start;
    if (!env.controller->home.production()) start = env.controller->home.data_dir / "files";
    auto job = [host = env.host, title = service::operations::folder_picker_title(language), start, existing,
                dev = env.controller->access->dev_data_dir]() -> Result<CommandValue> {
      auto chosen = host->ask_folder(title, start);
      if (!chosen) return nullptr;
      // Refused now, not only when the page saves it.
      if (auto refused = stores::dev_folder_refusal(*chosen, dev)) return fail(std::move(*refused));
      auto text = service::operations::picked_folder_text(*chosen, existing);
      if (!text) return fail(text.error());
      return *text;
    };
    auto picked = co_await async::run_blocking(std::move(job));
    if (!picked) co_return fail(localized_text(kPickerIncomplete));
    co_return std::move(*picked);
  });
}

}  // namespace qv::app
