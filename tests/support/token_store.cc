/*
 * Writes a one-token store file for a service to load, and returns the plain secret that the
 * stored record itself is not given.
 */
#include "support/token_store.h"

#include <span>

#include <gtest/gtest.h>

#include "core/base/secrets.h"
#include "core/base/time.h"
#include "core/stores/agent_token_store.h"
#include "core/stores/token_id.h"

using namespace qv::stores;

namespace qv::test {

StoredToken write_single_agent_token(const std::filesystem::path& data_dir, const std::string& note) {
  NewAgentTokenSecret secret = new_agent_token_secret();
  AgentTokenRecord token;
  token.id = new_agent_token_id();
  token.note = note;
  token.token_hash = secret.token_hash;
  token.token_digest = secret.token_digest;
  token.token_hint = secret.token_hint;
  token.scopes = {.search = true, .read = true};
  token.created_at = now_rfc3339_local();
  Status written = write_agent_token_store(data_dir / "agent-tokens.json", std::span(&token, 1));
  // EXPECT does not end the function, so the id and secret are returned even after a failed write.
  EXPECT_TRUE(written) << written.error();
  return {token.id, secret.secret};
}

}  // namespace qv::test
