// Marks a stretch of one thread during which it must not start a network request: while a
// holder lives (for example an object that keeps a database transaction open until its caller
// finishes), network layers ask network_held_here() and stop a debug build that would wait on
// the network. Counted per thread; a holder is used and dropped on the thread that made it.
#pragma once

namespace base {

class NetworkHold {
 public:
  NetworkHold();
  ~NetworkHold();
  NetworkHold(NetworkHold&& other) noexcept : engaged_(other.engaged_) { other.engaged_ = false; }
  NetworkHold& operator=(NetworkHold&&) = delete;
  NetworkHold(const NetworkHold&) = delete;
  NetworkHold& operator=(const NetworkHold&) = delete;

  // Ends the hold before the holder is dropped; a second call does nothing.
  void release();

 private:
  bool engaged_ = true;
};

// True while some NetworkHold of this thread lives unreleased.
bool network_held_here();

}  // namespace base
