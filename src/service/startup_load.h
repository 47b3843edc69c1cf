// The start-up load: reads every persisted record of the data folder once,
// repairs what can be repaired, provisions the development profiles'
// folders and builds the one shared ServiceController.
//
// It never fails. Each unreadable or invalid file degrades to a safe
// default and is never rewritten; what the user must know becomes the
// controller's set-up message or a line of the runtime log ("Startup
// configuration check failed: ..."). Nothing it builds is started: no
// listener, tunnel, supervisor or index job. It runs on one thread before
// any other task of the service exists.
#pragma once

#include <memory>

#include "core/stores/data_dir.h"
#include "service/state/service_controller.h"

namespace qv::service {

std::shared_ptr<ServiceController> load_service_controller(stores::RunProfile home);

}  // namespace qv::service
