/*
 * Chooses the set-up hint from the load's flags and formats the matching log line; the returned
 * pointers refer to constants and need no freeing.
 */
#include "core/stores/startup_messages.h"

namespace qv::stores {

const Message* setup_message_for(const SetupInputs& in) {
  if (in.legacy_api_enabled) {
    if (in.config_failed && in.token_failed) return &kSetupConfigAndTokenUnreadable;
    if (in.config_failed) return &kSetupConfigUnreadable;
    if (in.token_failed) return &kSetupTokenUnreadable;
    return nullptr;
  }
  // With the legacy API off, this row comes first, so a fresh install without a policy asks for a
  // folder even when config_failed is set.
  if (in.fresh_install && !in.has_policy) return &kSetupChooseFolder;
  if (!in.has_policy && in.config_failed && !in.config_failed_not_found) return &kSetupConfigUnreadable;
  return nullptr;
}

std::string startup_check_log_text(const std::string& message, const std::optional<std::string>& config_detail,
                                   const std::optional<std::string>& token_detail) {
  std::string details;
  if (config_detail) details = "config=" + *config_detail;
  if (token_detail) {
    if (!details.empty()) details += ", ";
    details += "token=" + *token_detail;
  }
  if (details.empty()) return localize_current(kStartupCheckFailed, message);
  return localize_current(kStartupCheckFailedWithDetails, message, details);
}

}  // namespace qv::stores
