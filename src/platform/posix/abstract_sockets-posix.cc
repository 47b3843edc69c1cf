#include "platform/posix/abstract_sockets-posix.h"

#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace qv::platform {

namespace {

// The kernel's Landlock interface as its ABI documents it; the system
// headers of older distributions lack the scope field.
#ifndef SYS_landlock_create_ruleset
constexpr long kCreateRuleset = 444;
constexpr long kRestrictSelf = 446;
#else
constexpr long kCreateRuleset = SYS_landlock_create_ruleset;
constexpr long kRestrictSelf = SYS_landlock_restrict_self;
#endif
constexpr std::uint32_t kCreateRulesetVersion = 1u << 0;
constexpr std::uint64_t kScopeAbstractUnixSocket = 1u << 0;
constexpr int kFirstAbiWithScopes = 6;

struct RulesetAttr {
  std::uint64_t handled_access_fs;
  std::uint64_t handled_access_net;
  std::uint64_t scoped;
};

}  // namespace

int landlock_abi() {
  const long v = ::syscall(kCreateRuleset, nullptr, 0, kCreateRulesetVersion);
  return v < 0 ? 0 : static_cast<int>(v);
}

bool abstract_socket_scope_available() {
  static const bool available = landlock_abi() >= kFirstAbiWithScopes;
  return available;
}

int scope_abstract_unix_sockets() {
  // Only the scope is handled: file and network access stay as they are,
  // so bubblewrap can still build its mounts inside the domain.
  const RulesetAttr attr{0, 0, kScopeAbstractUnixSocket};
  const long fd = ::syscall(kCreateRuleset, &attr, sizeof attr, 0);
  if (fd < 0) return errno;
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
    const int e = errno;
    ::close(static_cast<int>(fd));
    return e;
  }
  const long r = ::syscall(kRestrictSelf, fd, 0);
  const int e = r == 0 ? 0 : errno;
  ::close(static_cast<int>(fd));
  return e;
}

}  // namespace qv::platform
