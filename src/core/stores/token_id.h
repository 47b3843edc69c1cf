// Agent token ids and the texts shown when the token store cannot be saved.
#pragma once

#include <string>

namespace qv::stores {

// "tok_" and the first 12 characters of a fresh generate_random_token
// text: 16 characters of letters, digits, "-" and "_". Drawn apart from
// the token's secret.
std::string new_agent_token_id();

// The localized "Could not save the Agent token; the original
// configuration is still valid"; the store's error itself is not shown.
std::string token_store_error_message();
// The rotation's variant: "Could not rotate the Agent token; the original
// token is still valid".
std::string token_store_rotation_error_message();

}  // namespace qv::stores
