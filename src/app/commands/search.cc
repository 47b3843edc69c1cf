// The window's file search and the built-in index's maintenance.
#include "app/commands/families.h"
#include "core/access/access_runtime.h"
#include "service/state/service_controller.h"
#include "core/base/language.h"
#include "core/search/maintenance.h"
#include "core/search/request.h"
#include "core/search/search_task.h"
#include "service/lifecycle/stop.h"

namespace qv::app {

namespace {

constexpr Message kSearchInvalid{{"搜索参数无效", "Invalid search parameters", "検索パラメーターが無効です",
                                  "검색 매개변수가 올바르지 않습니다"}};
constexpr Message kSearchCancelled{{"搜索已取消", "The search was cancelled", "検索はキャンセルされました",
                                    "검색이 취소되었습니다"}};
constexpr Message kSearchBusy{{"正在搜索，请稍后再试", "A search is in progress; try again later",
                               "検索を実行中です。しばらくしてからもう一度お試しください",
                               "검색이 진행 중입니다. 잠시 후 다시 시도하세요"}};
constexpr Message kSearchCursor{{"搜索结果已变化，请重新搜索", "The search results changed; run the query again",
                                 "検索結果が変わりました。もう一度検索してください",
                                 "검색 결과가 바뀌었습니다. 다시 검색하세요"}};
constexpr Message kSearchCleared{{"本地索引已清除，请在文件权限中重建",
                                  "The local index was cleared; rebuild it in File Permissions",
                                  "ローカルインデックスは消去されました。ファイル権限で再構築してください",
                                  "로컬 색인이 지워졌습니다. 파일 권한에서 다시 만드세요"}};
constexpr Message kSearchNotAllowed{{"尚未允许搜索本地文件", "Searching local files is not allowed yet",
                                     "ローカルファイルの検索はまだ許可されていません",
                                     "아직 로컬 파일 검색이 허용되지 않았습니다"}};
constexpr Message kSearchIncomplete{{"本地文件搜索未完成", "The local file search did not complete",
                                     "ローカルファイルの検索が完了しませんでした", "로컬 파일 검색을 완료하지 못했습니다"}};

const Message& search_failure(search::SearchErrorKind kind) {
  using K = search::SearchErrorKind;
  switch (kind) {
    case K::invalid_request:
    case K::unknown_root:
      return kSearchInvalid;
    case K::access_changed:
      return kSearchCancelled;
    case K::busy:
      return kSearchBusy;
    case K::cursor_expired:
      return kSearchCursor;
    case K::index_cleared:
      return kSearchCleared;
    case K::unauthorized:
    case K::access_denied:
      return kSearchNotAllowed;
    case K::unavailable:
      break;
  }
  return kSearchIncomplete;
}

// The request as an object, or as an array of its values in field order.
Result<search::SearchRequest> read_search_request(const CommandArgs& args) {
  static constexpr const char* kFields[] = {"root",  "name",   "extensions", "modified_since_ms", "modified_before_ms",
                                            "limit", "cursor", "refresh"};
  QV_ARG(value, args.required<nlohmann::json>("request"));
  if (value.is_array()) {
    if (value.size() > std::size(kFields)) return fail(args.argument_error("request", "invalid length: too many values"));
    nlohmann::json object = nlohmann::json::object();
    for (std::size_t i = 0; i < value.size(); ++i)
      if (!value[i].is_null()) object[kFields[i]] = value[i];
    value = std::move(object);
  }
  auto request = search::parse_search_request(value);
  if (!request) return fail(args.argument_error("request", search::search_error_text(request.error())));
  return std::move(*request);
}

boost::asio::awaitable<Result<CommandValue>> search_local_files(std::shared_ptr<service::ServiceController> c, CommandArgs args) {
  auto request = read_search_request(args);
  if (!request) co_return std::unexpected(request.error());
  auto page = co_await search::spawn_search_task(std::move(*request), {}, c->access);
  if (!page) co_return fail(localized_text(search_failure(page.error())));
  co_return CommandValue::parse(search::serialize_search_response(*page));
}

boost::asio::awaitable<Result<CommandValue>> index_command(std::shared_ptr<service::ServiceController> c, bool rebuild) {
  auto refused = rebuild ? co_await search::rebuild_search_index(c->access, c->runtime_log)
                         : co_await search::clear_search_index(c->access, c->runtime_log);
  if (refused) co_return fail(std::move(*refused));
  co_return nullptr;
}

}  // namespace

void add_search_commands(CommandRegistry& r) {
  const CommandEnv env = r.env();
  r.async("search_local_files", [env](CommandArgs args) { return search_local_files(env.controller, std::move(args)); });
  r.sync("cancel_local_file_search", [env](const CommandArgs&) -> Result<CommandValue> {
    service::shutdown_access_runtime(*env.controller->access);
    return nullptr;
  });
  r.async("rebuild_search_index", [env](CommandArgs) { return index_command(env.controller, true); });
  r.async("clear_search_index", [env](CommandArgs) { return index_command(env.controller, false); });
}

}  // namespace qv::app
