/*
 * Turns an OutboxError into one line of text, choosing by its kind which of the error's fields
 * appear.
 */
#include "messenger_outbox/outbox_error.h"

namespace messenger_outbox {

std::string display(const OutboxError& error) {
  using Kind = OutboxError::Kind;
  auto state = [](DeliveryState s) { return std::string(core_protocol::types::name(s)); };
  switch (error.kind) {
    case Kind::Io:
      return "outbox i/o: " + error.message;
    case Kind::IllegalTransition:
      return "illegal transition " + state(error.from) + " -> " + state(error.to);
    case Kind::QuorumNotReached:
      return "quorum not reached: " + std::to_string(error.recorded) + "/" +
             std::to_string(error.quorum);
    case Kind::MissingEvidence:
      return "missing evidence for " + state(error.to);
    case Kind::Terminal:
      return "terminal state " + state(error.from) + " cannot move to " + state(error.to);
    case Kind::CidNotFound:
      return "cid not found";
  }
  // The switch has no default, so a kind without a case of its own ends here instead of running
  // off the end of a function that must return a string.
  return "unknown outbox error";
}

}  // namespace messenger_outbox
