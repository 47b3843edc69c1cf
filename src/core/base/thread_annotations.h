// Lock annotations for clang's thread-safety analysis (-Wthread-safety).
// Under clang they expand to the analysis attributes; under other compilers
// to nothing, so they cost nothing and change no code.
//
//   class Cache {
//     qv::Mutex mu_;
//     std::map<K, V> entries_ GUARDED_BY(mu_);
//     void evict_locked() REQUIRES(mu_);
//   };
//
// scripts/check-threads compiles the product with clang and turns every
// finding into an error. The lock types the analysis understands are in
// core/base/mutex.h (libstdc++'s std::mutex carries no annotations).
#pragma once

#if defined(__clang__)
#define QV_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define QV_THREAD_ANNOTATION(x)
#endif

// On a class: its objects are a lock (a "capability") named `x` in findings.
#ifndef CAPABILITY
#define CAPABILITY(x) QV_THREAD_ANNOTATION(capability(x))
#endif

// On a class: an RAII holder that takes a lock when built and gives it back
// when dropped.
#ifndef SCOPED_CAPABILITY
#define SCOPED_CAPABILITY QV_THREAD_ANNOTATION(scoped_lockable)
#endif

// On a data member: read only while holding `x` (shared or exclusive),
// written only while holding it exclusively.
#ifndef GUARDED_BY
#define GUARDED_BY(x) QV_THREAD_ANNOTATION(guarded_by(x))
#endif

// On a pointer member: the pointed-to data is guarded by `x`.
#ifndef PT_GUARDED_BY
#define PT_GUARDED_BY(x) QV_THREAD_ANNOTATION(pt_guarded_by(x))
#endif

// On a lock member: the lock order. `a ACQUIRED_BEFORE(b)` means whoever
// holds both takes `a` first.
#ifndef ACQUIRED_BEFORE
#define ACQUIRED_BEFORE(...) QV_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#endif
#ifndef ACQUIRED_AFTER
#define ACQUIRED_AFTER(...) QV_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#endif

// On a function: the caller holds the locks (exclusively / at least shared).
#ifndef REQUIRES
#define REQUIRES(...) QV_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#endif
#ifndef REQUIRES_SHARED
#define REQUIRES_SHARED(...) QV_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#endif

// On a function: the caller must not hold the locks (the function takes them).
#ifndef EXCLUDES
#define EXCLUDES(...) QV_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#endif

// On a function: it takes / gives back the locks (none named: `this`).
#ifndef ACQUIRE
#define ACQUIRE(...) QV_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#endif
#ifndef ACQUIRE_SHARED
#define ACQUIRE_SHARED(...) QV_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#endif
#ifndef RELEASE
#define RELEASE(...) QV_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#endif
#ifndef RELEASE_SHARED
#define RELEASE_SHARED(...) QV_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#endif
#ifndef RELEASE_GENERIC
#define RELEASE_GENERIC(...) QV_THREAD_ANNOTATION(release_generic_capability(__VA_ARGS__))
#endif

// On a function: it takes the lock when it returns `ok` (true or false).
#ifndef TRY_ACQUIRE
#define TRY_ACQUIRE(...) QV_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#endif
#ifndef TRY_ACQUIRE_SHARED
#define TRY_ACQUIRE_SHARED(...) QV_THREAD_ANNOTATION(try_acquire_shared_capability(__VA_ARGS__))
#endif

// On a function: it checks at run time that the lock is held (and tells the
// analysis so from there on).
#ifndef ASSERT_CAPABILITY
#define ASSERT_CAPABILITY(x) QV_THREAD_ANNOTATION(assert_capability(x))
#endif
#ifndef ASSERT_SHARED_CAPABILITY
#define ASSERT_SHARED_CAPABILITY(x) QV_THREAD_ANNOTATION(assert_shared_capability(x))
#endif

// On a function: it returns a reference to the lock `x`.
#ifndef RETURN_CAPABILITY
#define RETURN_CAPABILITY(x) QV_THREAD_ANNOTATION(lock_returned(x))
#endif

// On a function: the analysis skips its body. Only for code whose locking
// the analysis cannot follow; say why next to it.
#ifndef NO_THREAD_SAFETY_ANALYSIS
#define NO_THREAD_SAFETY_ANALYSIS QV_THREAD_ANNOTATION(no_thread_safety_analysis)
#endif
