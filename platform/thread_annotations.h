// Lock contracts the compiler checks.
//
// Clang's thread-safety analysis (-Wthread-safety) reads these attributes:
// a member marked GUARDED_BY(mu) may only be touched with `mu` held, a
// function marked REQUIRES(mu) only be called with it held, and so on. The
// analysis is static and costs nothing at run time; other compilers see the
// macros as empty, so the contracts are documentation there.
//
// The names follow Clang's documentation of the analysis:
//   CAPABILITY(name)          a type that is a lock
//   SCOPED_CAPABILITY         a type that holds a lock for its lifetime
//   GUARDED_BY(mu)            a member that only `mu`'s holder touches
//   PT_GUARDED_BY(mu)         a pointer whose pointee only `mu`'s holder touches
//   REQUIRES(...)             the caller holds these locks
//   EXCLUDES(...)             the caller does not hold these locks (it takes them)
//   ACQUIRE(...), RELEASE(...)  the function takes, or lets go of, these locks
//   NO_THREAD_SAFETY_ANALYSIS the function is not checked; say why beside it
//
// A member read without its lock on purpose (an atomic, a value set once
// before other threads start) carries no GUARDED_BY but a comment that says
// why it needs none.
#ifndef KVGPS_PLATFORM_THREAD_ANNOTATIONS_H_
#define KVGPS_PLATFORM_THREAD_ANNOTATIONS_H_

#if defined(__clang__)
#define KVGPS_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define KVGPS_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(name) KVGPS_THREAD_ANNOTATION(capability(name))
#define SCOPED_CAPABILITY KVGPS_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) KVGPS_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) KVGPS_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) KVGPS_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) KVGPS_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) KVGPS_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) KVGPS_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define NO_THREAD_SAFETY_ANALYSIS KVGPS_THREAD_ANNOTATION(no_thread_safety_analysis)

#endif  // KVGPS_PLATFORM_THREAD_ANNOTATIONS_H_
