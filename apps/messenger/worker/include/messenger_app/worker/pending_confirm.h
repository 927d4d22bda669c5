// An on-chain registration the worker still waits to see confirmed: where to ask, the
// transaction, and when to ask next. Kept in the worker thread's memory between jobs and, by
// the confirmation step, under "reg_confirms_pending.v1" in the store (at most one record per
// transaction), so that a restarted worker can take the count up where it stopped. Plain
// values; the store helpers run on the worker thread with its own connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/codec.h"
#include "messenger_relay_client/transport_config.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::runtime {

inline constexpr std::string_view kPendingConfirmsKey = "reg_confirms_pending.v1";
inline constexpr std::chrono::seconds kConfirmRetryDelay{60};
// The delay between checks: kConfirmRetryDelay, or the developer network's shorter setting.
std::chrono::seconds confirm_retry_delay();
inline constexpr uint32_t kConfirmAttemptLimit = 20;

// How the transaction is confirmed: through the profile's gateways in turn, or one gateway
// for a transparent or a shielded payment.
struct ConfirmDoor {
  struct Failover {
    std::vector<std::string> gateways;
    bool operator==(const Failover&) const = default;
  };
  struct Transparent {
    std::string gateway;
    bool operator==(const Transparent&) const = default;
  };
  struct Shielded {
    std::string gateway;
    bool operator==(const Shielded&) const = default;
  };
  std::variant<Failover, Transparent, Shielded> kind;
  bool operator==(const ConfirmDoor&) const = default;

  // "failover", "transparent" or "shielded".
  std::string_view name() const;
  // The failover targets, or the one gateway.
  std::vector<std::string> bases() const;
  // The gateway to broadcast through: the one gateway, or the first failover target (empty
  // when there is none).
  std::string first_base() const;
  // The door a stored record names: "transparent" and "shielded" take the first base,
  // "failover" all of them; nothing for another name or no bases.
  static std::optional<ConfirmDoor> from_record(std::string_view name,
                                                const std::vector<std::string>& bases);
};

// The old identity's signed tombstone, broadcast once a rotation's new registration holds.
struct PendingTombstone {
  std::string network;
  std::string tomb_hex;
  bool operator==(const PendingTombstone&) const = default;
};

struct PendingConfirm {
  ConfirmDoor door;
  std::string txid;  // 64 lower-case hex characters
  messenger_relay_client::TransportConfig transport;
  bool private_layer = false;
  std::optional<PendingTombstone> tombstone;
  std::chrono::steady_clock::time_point due;
  uint32_t attempts = 0;

  // A first check, due now, without a tombstone.
  static PendingConfirm first(ConfirmDoor door, messenger_relay_client::TransportConfig transport,
                              bool private_layer, std::string txid);
  // The same entry with `tomb_hex` to broadcast once it is confirmed (replacing any other).
  PendingConfirm then_tombstone(std::string network, std::string tomb_hex) &&;
};

struct TombstoneRecord {
  static constexpr std::string_view kJsonName = "TombstoneRecord";
  std::string network;
  std::string tomb_hex;

  template <class V>
  void fields(V& v) {
    v("network", network);
    v("tomb_hex", tomb_hex);
  }
  bool operator==(const TombstoneRecord&) const = default;
};

// The stored form of an entry; the transport is the resuming job's.
struct PendingConfirmRecord {
  static constexpr std::string_view kJsonName = "PendingConfirmRecord";
  std::string door;  // "failover", "transparent" or "shielded"
  std::vector<std::string> bases;
  std::string layer;  // "open" or "private"
  std::string txid;
  uint32_t attempts = 0;
  std::optional<TombstoneRecord> tombstone;

  template <class V>
  void fields(V& v) {
    v("door", door);
    v("bases", bases);
    v("layer", layer);
    v("txid", txid);
    v("attempts", attempts);
    v("tombstone", tombstone, wire_json::omit_when_absent);
  }
  bool operator==(const PendingConfirmRecord&) const = default;

  static PendingConfirmRecord of(const PendingConfirm& entry);
};

// The stored list; empty when the blob is missing, unreadable or not a list of records.
std::vector<PendingConfirmRecord> pending_confirm_records(messenger_store::EncryptedDb& db);
// Writes the list; a store failure only loses the resume after a restart, so it is ignored.
void write_pending_confirm_records(messenger_store::EncryptedDb& db,
                                   const std::vector<PendingConfirmRecord>& records);
// Stores the entry's record in place of any with the same transaction.
void pending_confirm_put(messenger_store::EncryptedDb& db, const PendingConfirm& entry);
// Removes the records of `txid`, writing only when one was there.
void pending_confirm_drop(messenger_store::EncryptedDb& db, std::string_view txid);

// The height of the stored open-layer registration; 0 when there is none or it is not
// registered (also when it cannot be read).
uint64_t new_registration_height(messenger_store::EncryptedDb& db);

}  // namespace messenger_app::runtime
