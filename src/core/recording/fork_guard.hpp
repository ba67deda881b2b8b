#pragma once
// The recorders' locks across fork(). A forked child has only the thread that forked, so a lock
// that any other thread held at that moment would stay taken in the child for ever, and the
// child's first recorded call would wait for it. Every guarded object is locked before the fork
// and let go on both sides after it, the child then dropping what belonged to the parent's
// threads.
//
// The guards are locked after the runtime's own fork locks and let go before them: a runtime
// thread tending the loops reports to a recorder while it holds one of those.

namespace qelvo::core {

class ForkGuarded {
 public:
  // Takes every lock of the object, so that no other thread holds one at the fork.
  virtual void lock_for_fork() = 0;
  virtual void unlock_in_parent() = 0;
  // In the child, where only the forking thread exists: the locks are let go, and whatever the
  // parent's other threads left behind (waiters, queued work, thread handles) is dropped.
  virtual void unlock_in_child() = 0;

 protected:
  ~ForkGuarded() = default;
};

// Guards `object` until unguard_across_fork; it must outlive that call.
void guard_across_fork(ForkGuarded& object);
void unguard_across_fork(ForkGuarded& object);

}  // namespace qelvo::core
