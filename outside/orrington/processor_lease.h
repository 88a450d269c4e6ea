#pragma once
// A calling thread's binding to one processor, kept for a short lease after
// the call that made it.
//
// While other requests are in flight a client thread stays on the processor
// it posts from until its answer comes (see orrington.cpp). Binding a thread
// and giving it its processors back costs two system calls of several
// microseconds each, a good part of what a small scan costs the client; a
// thread that calls again at once would only bind itself again. So the
// binding outlives the call by a lease: a call within the lease takes the
// binding back as it is, and when the lease runs out with no call, a keeper
// thread of this library gives the thread its processors back. The caller's
// own code runs on the one processor for no longer than the lease.
//
// The binding is not handed down: before this process forks, the forking
// thread gets its processors back (the platform's program start gives a
// thread bound to one processor the processors this process started with,
// see platform/process.h). A forked child keeps no leases: it binds and
// lets go within each call.
#include <sched.h>

#include <cstdint>

namespace pxscan {

class ProcessorLease {
 public:
  // The calling thread's binding of a call before it, taken back for this
  // call when it is still held and the thread runs on `cpu` (so its binding
  // is still that processor alone): true. False when the thread holds none;
  // a binding changed from outside meanwhile is dropped.
  static bool TakeBack(int cpu);
  // Binds the calling thread to `cpu` alone for this call; `own` are the
  // processors it gets back afterwards. False when the system refuses.
  static bool Bind(int cpu, const cpu_set_t& own);
  // At the end of a call that holds a binding: keeps it for the lease.
  static void Keep();
  // Gives a binding held (taken back, or bound for this call) up at once:
  // the thread's own processors back.
  static void GiveBack();
};

}  // namespace pxscan
