// Who decided an approval, made a timed grant or revoked one, and the
// decision words of an approval.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "core/base/result.h"
#include "core/exec/exec_types.h"

namespace qv::exec {

struct DesktopActor {};
struct RemoteWebActor {
  std::string device_id;
  std::string device_label;
};
struct GrantActor {
  std::string grant_id;
  TimedGrantTier tier = TimedGrantTier::sandbox;
};
using ApprovalActor = std::variant<DesktopActor, RemoteWebActor, GrantActor>;

// The audit entry's client text: "desktop", "remote_web" or "timed_grant".
std::string_view approval_actor_kind(const ApprovalActor& actor);

// "desktop:local"; "remote_web:{label} ({device id})", or
// "remote_web:{device id}" when the cleaned label is empty;
// "timed_grant:{tier}:{grant id}". The device label is cleaned first:
// code points below 32 and from 127 to 159 dropped, the first 32 of the
// rest kept, white space trimmed at both ends.
std::string format_approval_actor(const ApprovalActor& actor);

enum class ApprovalDecision : std::uint8_t { allow_once = 0, allow_session = 1, deny = 2 };

// "allow_once", "allow_session", "deny".
std::string_view approval_decision_name(ApprovalDecision d);
// The exact word; any other text is refused with "unknown variant `x`,
// expected one of `allow_once`, `allow_session`, `deny`".
Result<ApprovalDecision> parse_approval_decision(std::string_view text);

}  // namespace qv::exec
