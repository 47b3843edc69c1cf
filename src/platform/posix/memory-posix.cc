#include <dlfcn.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "platform/memory.h"

namespace qv::platform {

namespace {
// mimalloc's collection, when it is the process's allocator (the desktop
// program links it ahead of the C library; tests and tools do not).
using CollectFn = void (*)(bool force);
CollectFn mimalloc_collect() {
  static const CollectFn collect = reinterpret_cast<CollectFn>(dlsym(RTLD_DEFAULT, "mi_collect"));
  return collect;
}
}  // namespace

void release_free_memory() {
  if (CollectFn collect = mimalloc_collect()) {
    collect(true);
    return;
  }
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

}  // namespace qv::platform
