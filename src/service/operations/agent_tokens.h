// The window's operations on agent tokens: create, update, rotate, revoke
// one or all, the token views, and what follows a change of who may call
// the agent API. (The console's emergency disable is
// core/access/token_disable.h.)
//
// Every change works on a copy of the token list under `token_write_lock`
// and `state` (and the request gate, so running agent requests finish on
// the old list first): agent-tokens.json is written (deleted when no token
// remains) and only then is the copy installed, `store_counter` raised
// and, when access changed, the generation replaced and the index jobs
// cancelled. A failed write leaves file and memory unchanged and the old
// secrets valid.
//
// The asynchronous operations hold the controller's `access_lock` for
// their whole run, follow-ups included; the pause after a revocation takes
// the service lock inside it (access lock first, never the reverse).
// A secret is handed out once, in the answer of create or rotate, and kept
// in `pending_secrets` for the window's copy until the token is revoked.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>  // boost 1.74 awaitable.hpp uses std::exchange unincluded
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/access/access_runtime.h"
#include "core/access/token_view.h"
#include "service/state/service_controller.h"
#include "core/base/result.h"
#include "core/base/strict_json.h"

namespace qv::service::operations {

struct AgentTokenDraft {
  std::string note;
  stores::AgentTokenScopes scopes{true, true, true, true};
  std::optional<std::set<std::string>> roots;
};

struct AgentTokenUpdate {
  std::string note;
  bool enabled = true;
  stores::AgentTokenScopes scopes;
  std::optional<std::set<std::string>> roots;
};

// The page's records: objects with exactly their keys (unknown and
// repeated keys refused) or arrays of the values in key order.
Result<AgentTokenDraft> agent_token_draft_from_json(const json::Document& doc, const json::Value& v);
Result<AgentTokenUpdate> agent_token_update_from_json(const json::Document& doc, const json::Value& v);

struct TokenWithSecret {
  access::AgentTokenView view;
  std::string secret;
};
// {"token": view, "secret": secret}.
json::Value token_secret_json(const TokenWithSecret& r);

// ---- blocking bodies (one store change each) ----

struct TokenLogs {
  std::shared_ptr<stores::LogStore> audit;
  std::shared_ptr<stores::LogStore> runtime;
};

Result<TokenWithSecret> create_agent_token_blocking(access::AccessRuntime& access, const TokenLogs& logs,
                                                    const AgentTokenDraft& draft, bool exec_available);
// The view and whether access changed (enabled, scopes or roots).
Result<std::pair<access::AgentTokenView, bool>> update_agent_token_blocking(access::AccessRuntime& access, const TokenLogs& logs,
                                                                    std::string_view id,
                                                                    const AgentTokenUpdate& update,
                                                                    bool exec_available);
Result<TokenWithSecret> rotate_agent_token_blocking(access::AccessRuntime& access, const TokenLogs& logs,
                                                    std::string_view id, bool exec_available);
// True when a record was removed.
Result<bool> revoke_agent_token_blocking(access::AccessRuntime& access, const TokenLogs& logs, std::string_view id);
Status revoke_all_agent_tokens_blocking(access::AccessRuntime& access, const TokenLogs& logs);

// Every token's view in store order, under the `state` read lock.
std::vector<access::AgentTokenView> list_agent_token_views(access::AccessRuntime& access, bool exec_available);

// The update installer's first step: stops the running index job and
// drops the queued ones (a private Everything instance ends with them).
void stop_search_for_update(access::AccessRuntime& access);

// ---- what follows a change ----

// Forgets the last check of the public agent entry; wakes the status
// watchers only when there was one.
void reset_agent_probe_status(ServiceController& controller);

// After the last token went: records that the legacy surface stays off
// (so the next start does not turn it on for a folder without tokens) and
// pauses a wanted connection that nothing could serve any more. A failed
// save or pause is logged and answered.
boost::asio::awaitable<Status> pause_connection_after_revocation(std::shared_ptr<ServiceController> controller);

// ---- the window commands ----

boost::asio::awaitable<Result<json::Value>> create_agent_token(std::shared_ptr<ServiceController> controller,
                                                              AgentTokenDraft draft);
boost::asio::awaitable<Result<json::Value>> update_agent_token(std::shared_ptr<ServiceController> controller,
                                                              std::string id, AgentTokenUpdate update);
boost::asio::awaitable<Result<json::Value>> rotate_agent_token(std::shared_ptr<ServiceController> controller,
                                                              std::string id);
// Null, or the failure (a failed pause is reported, the token stays revoked).
boost::asio::awaitable<Status> revoke_agent_token(std::shared_ptr<ServiceController> controller, std::string id);
boost::asio::awaitable<Status> revoke_all_agent_tokens(std::shared_ptr<ServiceController> controller);

}  // namespace qv::service::operations
