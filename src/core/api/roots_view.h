// What GET /agent/v1/roots tells an agent about its own token: the root
// names it may search, read and write, which of them are network folders,
// on which a command needs a working subfolder, whether it may run
// commands now, and that the log view exists.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/access/access_runtime.h"

namespace qv::exec {
class ExecRuntime;
}  // namespace qv::exec

namespace qv::api {

struct RootClasses {
  std::vector<std::string> drive_roots;  // the folder is a whole drive ("C:\", "/" on Linux)
  std::vector<std::string> network;      // the folder is a network folder
};

// Over the token's root names for search, read and write merged (a name
// keeps the folder of the first operation that gives it), in name order;
// a name is in at most one list.
RootClasses classify_root_folders(const access::AccessRuntime& runtime, const stores::AgentTokenRecord& token);

// {"exec","exec_cwd_required_roots","logs":true,"network_roots","roots":
// {"read","search","write"},"version":"1"}. `exec` is true only with an
// exec runtime that is switched on and usable and a token that has a
// command workspace.
nlohmann::json roots_view(const access::AccessRuntime& runtime, const stores::AgentTokenRecord& token, const exec::ExecRuntime* exec);

}  // namespace qv::api
