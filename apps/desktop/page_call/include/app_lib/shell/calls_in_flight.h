// The page calls a handler has taken and not yet answered. The shell counts every call it hands
// to its handler here, so that once the window has closed the commands the page dispatched before
// the close can finish before the session locks: a chat opened is marked read, a text journalled.
// Copies share one count; every member is thread-safe.
#pragma once

#include <chrono>
#include <memory>

#include "app_lib/shell/page_call.h"

namespace app_lib {

class CallsInFlight {
 public:
  CallsInFlight();

  // `handler` with each call it is given counted until that call has been answered, from
  // whatever thread; a responder dropped unanswered rejects its call and ends its count too, and
  // so does the shell's refusal of a call the handler did not take. Empty for an empty handler.
  PageCallHandler counting(PageCallHandler handler) const;

  // True once no counted call waits for its answer; false when `limit` passed first.
  bool wait_until_answered(std::chrono::milliseconds limit) const;

 private:
  struct Count;
  std::shared_ptr<Count> count_;
};

}  // namespace app_lib
