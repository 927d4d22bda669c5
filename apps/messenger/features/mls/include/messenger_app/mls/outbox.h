// The profile's MLS outbox: control items (key packages, Welcomes, commits) that an MLS
// operation made and that wait to be sent one to one. Items live in the profile database under
// "mlsout:" and a 16-digit hex sequence number, written in the transaction that saved the change
// they carry, so that a commit merged and saved survives a failed or cancelled send and a
// restart; an item leaves only once its send succeeded. The group wipe removes them. Free
// functions on a borrowed profile database; the thread that does the profile's network work.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "messenger_app/mls/result.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::mls {

// A full outbox refuses new items, so the operation that made them fails and keeps nothing.
inline constexpr size_t kOutboxCapacity = 4096;

// A control payload for `mailbox`, carried by the one-to-one session with `contact_id`.
struct OutgoingItem {
  static constexpr std::string_view kJsonName = "MlsOutgoingItem";  // as queued
  std::string contact_id;
  std::string mailbox;
  base::Bytes payload;
  template <class V>
  void fields(V& v) {
    v("contact_id", contact_id);
    v("mailbox", mailbox);
    v("payload", payload);
  }
  bool operator==(const OutgoingItem&) const = default;
};

// Appends the items in order, inside the caller's transaction when one is open. A store error
// or a full outbox ("MLS outbox full") is the error text and nothing is queued.
Result<void> push_out(messenger_store::EncryptedDb& db, std::span<const OutgoingItem> items);

// The queued items, oldest first. An entry that does not decode is skipped.
Result<std::vector<OutgoingItem>> queued_out(messenger_store::EncryptedDb& db);

// The one-to-one raw send of one item; true once the peer's relay took it.
using SendItem = std::function<bool(const OutgoingItem& item, std::stop_token stop)>;

struct DrainOutcome {
  size_t sent = 0;
  size_t kept = 0;  // failed or held back, still queued
  bool operator==(const DrainOutcome&) const = default;
};

// Sends the queued items oldest first and removes each after its send succeeded. A failed send
// keeps its item and holds back the later items for the same contact and mailbox, so that a
// member never gets a later commit before an earlier one. A raised stop ends the drain before
// the next item; what was not sent stays queued.
Result<DrainOutcome> drain_out_for(messenger_store::EncryptedDb& db, const SendItem& send,
                                   std::stop_token stop = {});

// Removes every queued item (the worker's wipe of messages, contacts or groups).
Result<void> drop_out(messenger_store::EncryptedDb& db);

}  // namespace messenger_app::mls
