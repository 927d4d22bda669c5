// The copies of group messages that no relay took, kept to go again as they are: the same
// envelope under the same name, so that a member who got the first attempt after all drops the
// repeat by its name. One record per copy in the profile store under "group_copy_kept:" +
// group + ":" + envelope id (kKeptCopiesAtMost at most across all groups, a copy past them not
// kept rather than one kept earlier dropped, whose row then waits for what would never go):
// the message id, the member's mailbox, the enqueue request and when it was kept. A copy goes
// once its envelope's lifetime is over. Free functions on a borrowed profile database, on its
// thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "messenger_app/messaging/messaging_error.h"
#include "messenger_relay_protocol/mailbox.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::groups {

inline constexpr int64_t kKeptCopiesAtMost = 4096;

struct KeptCopy {
  static constexpr std::string_view kJsonName = "KeptCopy";
  std::string message_id;
  std::string mailbox;
  messenger_relay_protocol::EnqueueRequest request;
  uint64_t kept_at = 0;  // Unix seconds

  template <class V>
  void fields(V& v) {
    v("message_id", message_id);
    v("mailbox", mailbox);
    v("request", request);
    v("kept_at", kept_at);
  }
  bool operator==(const KeptCopy&) const = default;
};

// Keeps `copies` of messages of `group_id`, in their order, as many as there is room for: the
// number kept. Store when the store fails.
messaging::Result<size_t> keep_copies(messenger_store::EncryptedDb& db, std::string_view group_id,
                                      std::span<const KeptCopy> copies);
// The group's kept copies whose envelope still lives at `now`, by envelope id; those whose
// lifetime is over and those that do not read are removed, the message ids of the former
// added to `expired` when given. Store when the store fails.
messaging::Result<std::vector<KeptCopy>> kept_copies(messenger_store::EncryptedDb& db,
                                                     std::string_view group_id, uint64_t now,
                                                     std::set<std::string>* expired = nullptr);
// The group's kept copies as stored (those that do not read left out), their lifetimes not
// judged and nothing removed: for a reader that watches what the sender holds. Store when the
// store fails.
messaging::Result<std::vector<KeptCopy>> held_copies(messenger_store::EncryptedDb& db,
                                                     std::string_view group_id);
// Removes the kept copy once it went.
messaging::Result<void> forget_copy(messenger_store::EncryptedDb& db, std::string_view group_id,
                                    const KeptCopy& copy);
// Removes every kept copy of the message: nothing will send it any more. How many there were.
messaging::Result<size_t> forget_copies_of(messenger_store::EncryptedDb& db,
                                           std::string_view group_id, std::string_view message_id);

}  // namespace messenger_app::groups
