/*
 * Makes release_free_memory do nothing on Windows, so callers can call it unconditionally.
 */
#include "platform/memory.h"

namespace qv::platform {

void release_free_memory() {}

}  // namespace qv::platform
