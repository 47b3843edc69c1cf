// Preparing the search back ends for the folders the policy opens to
// search: a probe search every 150 ms until the back ends stop scanning
// (at most 600 s), recording the index state after every pass. A newer run
// (or a clear) stops an older one at its next pass; nothing runs once the
// index is cleared or the program is shutting down.
#pragma once

#include <chrono>
#include <memory>

#include "core/access/access_runtime.h"

namespace qv::search {

inline constexpr std::chrono::seconds kPreparationLimit{600};
inline constexpr std::chrono::milliseconds kPreparationPause{150};

// Blocking; reports nothing.
void recompute_access_roots(const std::shared_ptr<access::AccessRuntime>& runtime);

}  // namespace qv::search
