/*
 * Draws agent token ids and supplies the localized texts for a failed save or rotation. Both texts
 * promise that the former state still holds, so they fit only where the failed write left the
 * stored tokens unchanged.
 */
#include "core/stores/token_id.h"

#include "core/base/language.h"
#include "core/base/secrets.h"

namespace qv::stores {

namespace {

constexpr Message kSaveFailed{{"无法保存 Agent 令牌，原配置仍然有效",
                               "Could not save the Agent token; the original configuration is still valid",
                               "Agent トークンを保存できませんでした。元の設定は引き続き有効です",
                               "Agent 토큰을 저장하지 못했습니다. 기존 구성은 계속 유효합니다"}};
constexpr Message kRotateFailed{{"无法轮换 Agent 令牌，原令牌仍然有效",
                                 "Could not rotate the Agent token; the original token is still valid",
                                 "Agent トークンを更新できませんでした。元のトークンは引き続き有効です",
                                 "Agent 토큰을 교체하지 못했습니다. 기존 토큰은 계속 유효합니다"}};

}  // namespace

// Uniqueness rests on the random draw alone; the id is not compared with existing ones.
std::string new_agent_token_id() { return "tok_" + generate_random_token().substr(0, 12); }

std::string token_store_error_message() { return localized_text(kSaveFailed); }
std::string token_store_rotation_error_message() { return localized_text(kRotateFailed); }

}  // namespace qv::stores
