// Changing a persisted desktop setting: a fresh copy of the DesktopState
// taken under its writer lock, changed, saved while the lock is held, and
// made live only when the save succeeded. Other members changed meanwhile
// by other commands survive, since each change starts from the live value.
#pragma once

#include <utility>

#include "core/stores/desktop_state.h"
#include "service/state/service_controller.h"
#include "core/base/result.h"

namespace qv::service {

template <class F>
Status update_desktop_state(ServiceController& c, F&& change) {
  auto live = c.desktop_state.write();
  stores::DesktopState copy = *live;
  std::forward<F>(change)(copy);
  if (Status saved = stores::save_desktop_state(c.home.data_dir, copy); !saved) return saved;
  *live = std::move(copy);
  return {};
}

}  // namespace qv::service
