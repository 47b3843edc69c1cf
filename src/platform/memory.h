// The allocator's side of a large structure that was replaced.
#pragma once

namespace qv::platform {

// Hands the memory that the C allocator keeps free in its heaps back to
// the system. glibc keeps up to tens of MiB of freed blocks after a large
// structure is built and the scaffolding around it freed; the Windows heap
// returns them by itself.
void release_free_memory();

}  // namespace qv::platform
