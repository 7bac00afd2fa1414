#pragma once
// A mutex whose use the compiler checks. Under Clang with -Wthread-safety, data marked
// GUARDED_BY(lock) may only be touched while `lock` is held, what PT_GUARDED_BY(lock)
// points to likewise, a function marked REQUIRES(lock) only called with it held and
// one marked EXCLUDES(lock) only without it. Other compilers see a plain std::mutex
// and no annotations.
//
// Wait on it with std::condition_variable_any, which takes the Mutex itself.
#include <mutex>

#if defined(__clang__)
#define VANTOREL_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define VANTOREL_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) VANTOREL_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY VANTOREL_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) VANTOREL_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) VANTOREL_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) VANTOREL_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) VANTOREL_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) VANTOREL_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) VANTOREL_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) VANTOREL_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))

namespace vantorel {

class CAPABILITY("mutex") Mutex {
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock() ACQUIRE() { mutex_.lock(); }
    void unlock() RELEASE() { mutex_.unlock(); }
    bool try_lock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }

private:
    std::mutex mutex_;
};

// Holds a Mutex for its scope. unlock() lets go of it for a while (around a call
// that must not run under it) and lock() takes it again; the scope's end frees it
// either way.
class SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
    ~MutexLock() RELEASE() {
        if (held_) mutex_.unlock();
    }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

    void unlock() RELEASE() {
        mutex_.unlock();
        held_ = false;
    }
    void lock() ACQUIRE() {
        mutex_.lock();
        held_ = true;
    }

private:
    Mutex& mutex_;
    bool held_ = true;
};

}  // namespace vantorel
