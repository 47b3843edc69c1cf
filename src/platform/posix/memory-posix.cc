#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "platform/memory.h"

namespace qv::platform {

void release_free_memory() {
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

}  // namespace qv::platform
