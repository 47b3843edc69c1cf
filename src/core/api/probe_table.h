// De-duplication of health probes in the audit log: a probe that keeps
// succeeding for the same route and caller is audited once, until a probe
// answer other than 200 empties the table.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/base/mutex.h"

namespace qv::api {

class ProbeStatusTable {
 public:
  static constexpr std::size_t kMaxEntries = 64;

  // Records the answer of one probe; false when its audit entry is to be
  // skipped (the pair already stood at 200). A new pair that would exceed
  // the bound empties the whole table first, so it never grows past 64.
  bool record(const std::string& route_label, const std::optional<std::string>& caller, unsigned status);

  std::size_t size() const;
  // Forgets every pair: the next successful probe is audited again.
  void clear();

 private:
  mutable Mutex mu_;
  std::map<std::pair<std::string, std::optional<std::string>>, unsigned> last_ GUARDED_BY(mu_);
};

}  // namespace qv::api
