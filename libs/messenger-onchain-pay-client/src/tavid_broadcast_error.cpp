/*
 * Turns a failed TavID name broadcast into one line of text: "build: " or "gateway: " says which
 * step failed, and the inner error's own text follows.
 */
#include "messenger_onchain_pay/tavid_name/tavid_broadcast_error.h"

#include "base/overloaded.h"

namespace messenger_onchain_pay::tavid_name {

std::string display(const TavidBroadcastError& error) {
  using namespace tavid_broadcast_error;
  return std::visit(base::Overloaded{
                        [](const Build& e) { return "build: " + display(e.error); },
                        [](const Gateway& e) { return "gateway: " + client::display(e.error); },
                    },
                    error);
}

}  // namespace messenger_onchain_pay::tavid_name
