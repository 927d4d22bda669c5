/*
 * Counts the unreleased NetworkHold objects of each thread, so a hold must be released on the
 * thread that made it.
 */
#include "base/network_hold.h"

namespace base {

namespace {
thread_local int holds = 0;
}

NetworkHold::NetworkHold() { ++holds; }

NetworkHold::~NetworkHold() { release(); }

void NetworkHold::release() {
  if (!engaged_) return;
  engaged_ = false;
  --holds;
}

bool network_held_here() { return holds > 0; }

}  // namespace base
