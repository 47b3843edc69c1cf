// Bearer authorization of agent and legacy requests, and the counting of
// failed attempts per client address.
//
// The agent surface accepts an enabled agent token, matched by the SHA-256
// digest of the bearer secret; the legacy surface accepts only the single
// legacy token, and only while the legacy interface is on. A missing,
// malformed or unknown credential is one failed attempt of the client;
// once a client has failed more than the limit within its window it gets
// "rate limited" instead of "unauthorized" until the window ends.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/http/http_types.h"
#include "core/http/surface.h"
#include "core/stores/agent_token_store.h"

namespace qv::api {

struct ApiState;

enum class AuthOutcome : std::uint8_t {
  authorized = 0,
  unauthorized = 1,     // 401 {"error":"unauthorized"}
  rate_limited = 2,     // 429 {"error":"rate limit exceeded"}
  surface_disabled = 3,  // 404 {"error":"not found"}: legacy surface while it is off
};

// The answer a caller gives for a refused outcome.
unsigned auth_outcome_status(AuthOutcome o);
std::string_view auth_outcome_error(AuthOutcome o);

// Who is calling, found once per request by authorize_request and handed
// on to the file authorization, the revocation re-check and the audit
// entry, so that none of them matches the bearer again.
struct Caller {
  ApiSurface surface = ApiSurface::agent;
  std::string client;                     // the peer's address text
  std::optional<AgentTokenRecord> token;  // the agent token that matched (agent surface only)
};

// Authorizes the request once: the caller, or the refused outcome. An
// agent success also drops the token's pending plain text, stamps its
// last-used time (writing the store at most once a minute) and tells the
// service that a real agent got through.
std::expected<Caller, AuthOutcome> authorize_request(ApiState& state, ApiSurface surface, const RequestHead& head);

// The revocation re-check of a caller authorized before it waited (for
// its body or a permit): its token must still be enabled with the same
// secret, found by id and compared by digest without hashing again, and
// the caller then holds the current record (a scope change while it
// waited counts); on the legacy surface the legacy token must still
// match. No side effects.
bool recheck_caller(ApiState& state, Caller& caller, const RequestHead& head);

// Counts one failure of `client`; false when the client is over its limit.
bool track_auth_failure(ApiState& state, std::string_view client);

// The peer's IP address without the port ("127.0.0.1" without connection
// information); IPv6 in its compressed form.
std::string client_address_text(const RequestHead& head);

// The Authorization header when it is made of visible ASCII and tabs only;
// any other byte makes it count as absent.
std::optional<std::string_view> authorization_header(const RequestHead& head);

// The agent credential as the token store matches it: "Bearer " and the
// secret with the white space around it trimmed; none when the header is
// absent or not visible ASCII. Another scheme is passed on as it is (and
// matches nothing).
std::optional<std::string> agent_credential(const RequestHead& head);

// The trimmed secret after "Bearer " (case-sensitive, one space), or none
// when the header is shorter, has another scheme or an empty secret.
std::optional<std::string_view> bearer_secret(std::string_view header);

}  // namespace qv::api
