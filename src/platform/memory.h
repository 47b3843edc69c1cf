// The allocator's side of memory a thread has finished with.
#pragma once

namespace qv::platform {

// Hands the memory that the allocator keeps free back to the system.
// With mimalloc (the desktop program's allocator on Linux) that is the
// calling thread's own heap, whose freed pages stay with the thread until
// it allocates again: an io thread gone idle after a load keeps them all.
// With glibc, its arenas: it keeps up to tens of MiB of freed blocks after
// a large structure is built and the scaffolding around it freed. The
// Windows heap returns them by itself.
void release_free_memory();

}  // namespace qv::platform
