// Clang's thread-safety attributes under short names: which lock guards a
// member, which locks a function needs or takes, which types are locks. The
// clang build (`./dev clang`, -Wthread-safety -Werror) checks every access to
// guarded state against them at compile time; other compilers ignore them.
// std::mutex carries no such attributes in libstdc++, so locked state uses
// base/mutex.h, whose Mutex and MutexLock do.
//
//   Mutex mu_;
//   int count_ MSP_GUARDED_BY(mu_);        // read or written only under mu_
//   void settle() MSP_REQUIRES(mu_);      // called with mu_ held
#pragma once

#if defined(__clang__)
#define MSP_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define MSP_THREAD_ANNOTATION(x)
#endif

// A type that is a lock ("mutex" names its kind in the warnings).
#define MSP_CAPABILITY(x) MSP_THREAD_ANNOTATION(capability(x))
// A type whose objects hold a lock from construction to destruction.
#define MSP_SCOPED_CAPABILITY MSP_THREAD_ANNOTATION(scoped_lockable)
// A member read or written only with the lock held.
#define MSP_GUARDED_BY(x) MSP_THREAD_ANNOTATION(guarded_by(x))
// A pointer member whose pointee is read or written only with the lock held.
#define MSP_PT_GUARDED_BY(x) MSP_THREAD_ANNOTATION(pt_guarded_by(x))
// A function called with the locks held, which it leaves held.
#define MSP_REQUIRES(...) MSP_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// A function that takes the locks (none named: the object itself).
#define MSP_ACQUIRE(...) MSP_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
// A function that lets the locks go (none named: the object itself).
#define MSP_RELEASE(...) MSP_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// A function called without the locks held (it takes them itself).
#define MSP_EXCLUDES(...) MSP_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// A function the analysis leaves out, for what it cannot follow; say why
// beside each use.
#define MSP_NO_THREAD_SAFETY_ANALYSIS MSP_THREAD_ANNOTATION(no_thread_safety_analysis)
