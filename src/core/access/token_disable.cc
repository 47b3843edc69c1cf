/*
 * Disables a token by editing a copy of the list, saving the copy and only then installing it.
 * `request_gate`, `token_write_lock` and `state` are taken in that order and held throughout, so
 * the list cannot change between copy and installation.
 */
#include "core/access/token_disable.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "core/access/access_runtime.h"
#include "core/base/language.h"

namespace qv::access {

namespace {

constexpr Message kTokenNotFound{{"未找到指定的 Velk 专用令牌", "The specified Velk token was not found",
                                  "指定された Velk トークンが見つかりませんでした",
                                  "지정한 Velk 토큰을 찾을 수 없습니다"}};
constexpr Message kDisableFailed{{"无法停用该 Velk 专用令牌，原配置仍有效",
                                  "Could not disable this Velk token; the original configuration is still valid",
                                  "この Velk トークンを無効化できませんでした。元の設定は引き続き有効です",
                                  "이 Velk 토큰을 비활성화할 수 없습니다. 원래 구성은 계속 유효합니다"}};

}  // namespace

Result<std::optional<std::string>> disable_agent_token(AccessRuntime& runtime, std::string_view token_id) {
  WriterLock gate(runtime.request_gate);
  WriterLock writer(runtime.token_write_lock);
  auto st = runtime.state.write();
  std::vector<stores::AgentTokenRecord> tokens = st->tokens;
  auto it = std::find_if(tokens.begin(), tokens.end(), [&](const stores::AgentTokenRecord& t) { return t.id == token_id; });
  if (it == tokens.end()) return std::unexpected(localized_text(kTokenNotFound));
  // Returns before the save, so a repeated call leaves the store, the counter and the generation
  // alone.
  if (!it->enabled) return std::optional<std::string>{};
  it->enabled = false;
  // Copied out while `it` is still usable, since `tokens` is moved away below. An empty Velk name
  // counts as none: name "" with note "laptop" gives "laptop".
  std::string label = it->velk_name && !it->velk_name->empty() ? *it->velk_name : !it->note.empty() ? it->note : it->id;
  if (!stores::write_agent_token_store(runtime.token_store_path, tokens)) return std::unexpected(localized_text(kDisableFailed));
  st->tokens = std::move(tokens);
  ++st->store_counter;
  // Work started under the old token list sees that access changed.
  st->generation->store(true);
  st->generation = std::make_shared<std::atomic<bool>>(false);
  return std::optional<std::string>(std::move(label));
}

}  // namespace qv::access
