// The journals of an identity rotation's two payments, the new registration and the old
// identity's tombstone: each keeps the latest transaction signed for its record, the coins it
// spends and, once its broadcast was answered, the payment journal's state it left ("sent",
// "refused" or "unanswered"). Written before each broadcast, so a payment whose answer was
// lost is known by its transaction; read back before the record is paid again and by the view
// of the coins open payments hold. Functions on the caller's store handle; its thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "messenger_onchain_pay/transactions.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::registration {

// An output that an earlier broadcast of the same payment spent.
struct PriorInput {
  std::string txid;
  uint32_t vout = 0;
  bool operator==(const PriorInput&) const = default;
};

// The journal entry of one record kind: the latest signed transaction, its inputs, the state
// its broadcast left, and the payment gateway it was sent to on its network with the time it
// was signed, so that the recheck of open payments can ask about it. Entries of older builds
// hold only the transaction and its inputs; the state is also empty before the answer.
struct RotationBroadcast {
  std::string txid;
  std::vector<PriorInput> inputs;
  std::string state;
  std::string gateway;
  std::string network;
  uint64_t signed_at = 0;  // Unix seconds
  bool operator==(const RotationBroadcast&) const = default;
};

// The journal of the kind: nothing when absent, empty or unparsable; the store error's debug
// form when it cannot be read.
base::Result<std::optional<RotationBroadcast>, std::string> read_rotation_broadcast(
    messenger_store::EncryptedDb& db, bool tombstone);
// The same with a failed read taken as no journal.
std::optional<RotationBroadcast> rotation_broadcast(messenger_store::EncryptedDb& db,
                                                    bool tombstone);

// Replaces the journal of the kind with the transaction, signed now and about to be sent to
// `gateway` on `network`, its answer not yet known; the store error's debug form.
base::Result<void, std::string> note_rotation_broadcast(messenger_store::EncryptedDb& db,
                                                        bool tombstone,
                                                        const messenger_onchain_pay::SignedTx& tx,
                                                        std::string_view gateway,
                                                        std::string_view network);

// Writes `state` into the journal of the kind while it still names `txid` (a later attempt
// may have replaced it), read and written in one transaction (the caller's when one is open); the
// store error's debug form.
base::Result<void, std::string> settle_rotation_broadcast(messenger_store::EncryptedDb& db,
                                                          bool tombstone, std::string_view txid,
                                                          std::string_view state);

}  // namespace messenger_app::registration
