// The console router, nested at "/approval" by the API server: the four
// file routes, "/api/state", "/api/poll" and the POST routes, then the
// not-found fallback. Handlers run their work on the blocking pool; the
// long poll waits without a thread.
#pragma once

#include "core/http/router.h"
#include "core/console/context.h"

namespace qv::console {

http::Router build_console_router(ContextPtr ctx);

}  // namespace qv::console
