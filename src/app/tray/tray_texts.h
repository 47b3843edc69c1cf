// What the tray shows for a given state: the tooltip lines and the menu
// texts, all in the desktop state's language (not the process language).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/base/language.h"

namespace qv::app {

struct TrayInputs {
  Language language = Language::en;
  std::string health = "Unknown";  // the ServiceStatus health word
  bool enabled = false;
  std::string note;
  std::optional<std::string> new_version;
  std::size_t pending_approvals = 0;
  bool switch_pending = false;
  std::vector<std::string> grant_tiers;  // one "full" or "sandbox" per active timed grant
};

struct TrayTexts {
  std::string tooltip;
  std::string status;                 // "Status: {}"
  std::optional<std::string> update;  // "New version v{}" while one is known
  std::string toggle;
  bool toggle_enabled = true;
  std::string show;
  std::string quit;
};

// The health label ("Connection configured", ...), localized.
std::string tray_health_label(Language language, const std::string& health);

TrayTexts tray_texts(const TrayInputs& in);

}  // namespace qv::app
