/*
 * Turns approval actors and decisions into the fixed words used for audit entries and messages,
 * and parses decision words back. Actor texts are chosen by visiting the variant, decision words
 * by position in one table that serves both directions.
 */
#include "core/exec/approval_actor.h"

#include <fmt/format.h>

#include <array>

#include "core/base/text.h"

namespace qv::exec {

namespace {

// The order must match the values of ApprovalDecision, since the index is cast to the enum and
// back.
constexpr std::array<std::string_view, 3> kDecisions{"allow_once", "allow_session", "deny"};

// Dropped code points do not use up the 32, but leading spaces do, because trimming comes last:
// two spaces and 40 letters leave 30 letters.
std::string cleaned_device_label(std::string_view label) {
  std::string kept;
  std::size_t count = 0;
  for (std::size_t i = 0; i < label.size() && count < 32;) {
    char32_t c = utf8_next(label, i);
    if (c < 32 || (c >= 127 && c <= 159)) continue;
    utf8_append(kept, c);
    ++count;
  }
  return std::string(trim_white_space(kept));
}

// Joins the lambdas into one overload set, so std::visit fails to compile if an actor type has no
// matching case.
template <class... F>
struct Visitor : F... {
  using F::operator()...;
};
template <class... F>
Visitor(F...) -> Visitor<F...>;

}  // namespace

std::string_view approval_actor_kind(const ApprovalActor& actor) {
  return std::visit(Visitor{[](const DesktopActor&) { return std::string_view("desktop"); },
                            [](const RemoteWebActor&) { return std::string_view("remote_web"); },
                            [](const GrantActor&) { return std::string_view("timed_grant"); }},
                    actor);
}

// A label "Phone\n" with id "d1" loses its line feed and gives "remote_web:Phone (d1)".
std::string format_approval_actor(const ApprovalActor& actor) {
  return std::visit(Visitor{[](const DesktopActor&) { return std::string("desktop:local"); },
                            [](const RemoteWebActor& a) {
                              std::string label = cleaned_device_label(a.device_label);
                              if (label.empty()) return fmt::format("remote_web:{}", a.device_id);
                              return fmt::format("remote_web:{} ({})", label, a.device_id);
                            },
                            [](const GrantActor& a) {
                              return fmt::format("timed_grant:{}:{}", timed_grant_tier_text(a.tier), a.grant_id);
                            }},
                    actor);
}

// The index is unchecked: `d` must be one of the three named values.
std::string_view approval_decision_name(ApprovalDecision d) { return kDecisions[static_cast<std::size_t>(d)]; }

// Matches exactly, with no trimming or case folding, so "Deny" is refused.
Result<ApprovalDecision> parse_approval_decision(std::string_view text) {
  for (std::size_t i = 0; i < kDecisions.size(); ++i)
    if (kDecisions[i] == text) return static_cast<ApprovalDecision>(i);
  return fail(fmt::format("unknown variant `{}`, expected one of `allow_once`, `allow_session`, `deny`", text));
}

}  // namespace qv::exec
