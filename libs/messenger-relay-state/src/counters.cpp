/*
 * Holds the process-wide counters in a function-local static, built at first use.
 */
#include "messenger_relay_server/counters.h"

namespace messenger_relay_server {

RelayCounters& counters() {
  static RelayCounters instance;
  return instance;
}

}  // namespace messenger_relay_server
