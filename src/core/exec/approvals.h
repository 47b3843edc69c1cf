// Pending approvals and their decisions: the user allows a waiting
// command once, allows its project folder for a while (a session
// approval), or denies it, on the desktop or from a console device.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/exec/approval_actor.h"
#include "core/exec/exec_runtime.h"

namespace qv::exec {

// How long a session approval lasts from its last renewal.
inline constexpr std::uint64_t kSessionApprovalSec = 14400;

struct ApprovalRisk {
  ExecApprovalTier tier = ExecApprovalTier::always;
  bool sandboxed = true;
};

// The tier and sandboxing of a pending approval (after the expiry pass),
// or none when no approval has this id.
std::optional<ApprovalRisk> pending_approval_risk(ExecRuntime& runtime, std::string_view id);

struct DecideOutcome {
  enum class Kind : std::uint8_t { decided, not_found, refused };
  Kind kind = Kind::not_found;
  std::string refusal;  // refused: the localized text for the decider
};

// Decides the pending approval `id`. While the decision runs no change of
// file access can: the access runtime's request gate is held shared, and
// approvals that already lost their access are ended first. The approval
// is taken out under the runtime lock, so a second decision on the same id
// finds nothing. Allowing starts the job on its own thread, unless the
// running-command limit is reached: then the job fails and the decider gets
// the refusal text. Denying ends the job `denied`.
DecideOutcome decide_approval(const std::shared_ptr<ExecRuntime>& runtime, const ApprovalActor& actor,
                              std::string_view id, ApprovalDecision decision);

// Two workspace keys name the same folder: compared component by
// component, '\' and '/' both separate, repeated separators and "."
// components after the first are ignored, components byte for byte.
bool same_workspace_key(std::string_view a, std::string_view b);

}  // namespace qv::exec
