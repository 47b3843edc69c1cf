/*
 * The map holds only pairs whose latest answer was 200, so finding a pair means a repeat.
 */
#include "core/api/probe_table.h"

namespace qv::api {

bool ProbeStatusTable::record(const std::string& route_label, const std::optional<std::string>& caller,
                              unsigned status) {
  MutexLock lock(mu_);
  if (status != 200) {
    // One failure forgets all pairs, not just its own, so every route and caller is audited again
    // at its next 200.
    last_.clear();
    return true;
  }
  auto key = std::make_pair(route_label, caller);
  auto it = last_.find(key);
  if (it == last_.end()) {
    if (last_.size() >= kMaxEntries) last_.clear();
    last_.emplace(std::move(key), 200);
    return true;
  }
  bool repeated = it->second == 200;
  it->second = 200;
  return !repeated;
}

std::size_t ProbeStatusTable::size() const {
  MutexLock lock(mu_);
  return last_.size();
}

void ProbeStatusTable::clear() {
  MutexLock lock(mu_);
  last_.clear();
}

}  // namespace qv::api
