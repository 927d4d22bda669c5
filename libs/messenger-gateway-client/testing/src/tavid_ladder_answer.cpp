/*
 * Builds a default Ladder, lets the given function alter it, and returns the result.
 */
#include "messenger_gateway_client/testing/tavid_ladder_answer.h"

namespace messenger_gateway_client::testing {

Ladder with(const std::function<void(Ladder&)>& change) {
  Ladder l;
  change(l);
  return l;
}

}  // namespace messenger_gateway_client::testing
