// The agent-token commands and the two secret copies.
#include "app/commands/families.h"
#include "app/commands/record_args.h"
#include "service/state/service_controller.h"
#include "core/base/language.h"
#include "core/base/secrets.h"
#include "service/operations/agent_tokens.h"

namespace qv::app {

namespace {

constexpr Message kSecretCleared{
    {"令牌明文已清除（Velk 已首次连接或应用已重启），请轮换此令牌以重新获取",
     "The token plaintext was cleared (Velk connected for the first time or the app restarted); rotate this token to get it again",
     "トークンの平文は消去されました（Velk が初めて接続したか、アプリが再起動しました）。再取得するにはこのトークンを再発行してください",
     "토큰 평문이 지워졌습니다(Velk가 처음 연결되었거나 앱이 다시 시작됨). 다시 받으려면 이 토큰을 교체하세요"}};
constexpr Message kInvalidSecret{{"无效的密钥内容", "Invalid secret content", "無効なシークレットの内容です",
                                  "잘못된 비밀 값입니다"}};


}  // namespace

void add_token_commands(CommandRegistry& r) {
  r.async("create_agent_token", [env = r.env()](CommandArgs args) -> boost::asio::awaitable<Result<CommandValue>> {
    QV_CO_ARG(draft, record_arg(args, "draft", service::operations::agent_token_draft_from_json));
    auto made = co_await service::operations::create_agent_token(env.controller, std::move(draft));
    if (!made) co_return fail(made.error());
    co_return std::move(*made);
  });
  r.async("update_agent_token", [env = r.env()](CommandArgs args) -> boost::asio::awaitable<Result<CommandValue>> {
    QV_CO_ARG(id, args.required<std::string>("id"));
    QV_CO_ARG(update, record_arg(args, "update", service::operations::agent_token_update_from_json));
    auto view = co_await service::operations::update_agent_token(env.controller, std::move(id), std::move(update));
    if (!view) co_return fail(view.error());
    co_return std::move(*view);
  });
  r.async("rotate_agent_token", [env = r.env()](CommandArgs args) -> boost::asio::awaitable<Result<CommandValue>> {
    QV_CO_ARG(id, args.required<std::string>("id"));
    auto rotated = co_await service::operations::rotate_agent_token(env.controller, std::move(id));
    if (!rotated) co_return fail(rotated.error());
    co_return std::move(*rotated);
  });
  r.async("revoke_agent_token", [env = r.env()](CommandArgs args) -> boost::asio::awaitable<Result<CommandValue>> {
    QV_CO_ARG(id, args.required<std::string>("id"));
    auto done = co_await service::operations::revoke_agent_token(env.controller, std::move(id));
    if (!done) co_return fail(done.error());
    co_return nullptr;
  });
  r.async("revoke_all_agent_tokens", [env = r.env()](CommandArgs) -> boost::asio::awaitable<Result<CommandValue>> {
    auto done = co_await service::operations::revoke_all_agent_tokens(env.controller);
    if (!done) co_return fail(done.error());
    co_return nullptr;
  });
  r.sync("copy_secret_text", [env = r.env()](const CommandArgs& args) -> Result<CommandValue> {
    QV_ARG(secret, args.required<std::string>("secret"));
    if (secret.empty() || contains_refused_character(secret) || secret.find_first_of("\r\n") != std::string::npos)
      return fail(localized_text(kInvalidSecret));
    if (auto copied = env.host->copy_secret(secret); !copied) return fail(copied.error());
    return nullptr;
  });
  r.sync("copy_pending_agent_token", [env = r.env()](const CommandArgs& args) -> Result<CommandValue> {
    QV_ARG(id, args.required<std::string>("id"));
    std::optional<std::string> secret;
    {
      auto held = env.controller->access->pending_secrets.lock();
      if (auto it = held->find(id); it != held->end()) secret = it->second;
    }
    if (!secret) return fail(localized_text(kSecretCleared));
    if (auto copied = env.host->copy_secret(*secret); !copied) return fail(copied.error());
    return nullptr;
  });
}

}  // namespace qv::app
