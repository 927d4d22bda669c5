// What sending one record of an identity rotation answered: the new registration or the old
// identity's tombstone, paid and broadcast now, or found already sent by the journal of an
// earlier attempt. Plain values.
#pragma once

#include <string>
#include <variant>

#include "messenger_app/registration/rotation_prepare.h"

namespace messenger_app::registration {

// The OP_RETURN script hex of the old identity's signed tombstone.
struct RotationTombstone {
  std::string op_return_hex;
  bool operator==(const RotationTombstone&) const = default;
};

// The record a rotation sends: the new registration, then the tombstone.
using RotationRecord = std::variant<PreparedHandoff, RotationTombstone>;

struct RotationSend {
  struct Broadcast {  // paid and broadcast by this call
    std::string txid;
    bool operator==(const Broadcast&) const = default;
  };
  struct AlreadySent {  // the journalled transaction of an earlier call, known to the gateway
    std::string txid;
    bool operator==(const AlreadySent&) const = default;
  };
  std::variant<Broadcast, AlreadySent> form;
  bool operator==(const RotationSend&) const = default;

  const std::string& txid() const {
    return std::visit([](const auto& sent) -> const std::string& { return sent.txid; }, form);
  }
};

}  // namespace messenger_app::registration
