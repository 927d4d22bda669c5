// The error of the outbox journal: a kind and the values it carries. Plain value; any thread.
#pragma once

#include <cstdint>
#include <string>

#include "base/result.h"
#include "core_protocol/types/delivery_state.h"

namespace messenger_outbox {

using core_protocol::types::DeliveryState;

struct OutboxError {
  enum class Kind : uint8_t {
    Io,                 // file system, JSON writing, or a bad journal line
    IllegalTransition,  // the transition table does not allow the move
    QuorumNotReached,   // a move to Quorum with fewer distinct relays than the quorum
    MissingEvidence,    // Delivered without a recipient acknowledgement, Read without a receipt
    Terminal,           // a move out of Read, Failed, Cancelled or Expired
    CidNotFound,        // no entry has the content id
  };

  static OutboxError io(std::string message) { return {Kind::Io, std::move(message)}; }
  static OutboxError illegal(DeliveryState from, DeliveryState to) {
    return {Kind::IllegalTransition, {}, from, to};
  }
  static OutboxError terminal(DeliveryState from, DeliveryState to) {
    return {Kind::Terminal, {}, from, to};
  }
  static OutboxError quorum_not_reached(uint64_t recorded, uint64_t quorum) {
    return {Kind::QuorumNotReached, {}, {}, {}, recorded, quorum};
  }
  static OutboxError missing_evidence(DeliveryState wanted) {
    return {Kind::MissingEvidence, {}, {}, wanted};
  }
  static OutboxError cid_not_found() { return {Kind::CidNotFound}; }

  Kind kind = Kind::Io;
  std::string message;    // Io
  DeliveryState from{};   // IllegalTransition, Terminal
  DeliveryState to{};     // IllegalTransition, Terminal; the state asked for in MissingEvidence
  uint64_t recorded = 0;  // QuorumNotReached
  uint64_t quorum = 0;    // QuorumNotReached

  bool operator==(const OutboxError&) const = default;
};

// A diagnostic line, e.g. "illegal transition Queued -> Sending" or "quorum not reached: 3/4".
std::string display(const OutboxError& error);

template <class T>
using Result = base::Result<T, OutboxError>;

}  // namespace messenger_outbox
