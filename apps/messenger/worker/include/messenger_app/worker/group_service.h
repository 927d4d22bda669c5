// The sender-key groups as the worker's arms reach them: a text sent to a group, a file uploaded
// for one, the sync of every group, the hand-out of the own sender key, the owner's rekey, and
// the roster marks of a contact whose changed key is accepted.
// Implemented over the group traffic in the program and scripted in tests. Called on the
// worker thread only; every relay request takes the call's stop token.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "messenger_app/inbound/dispatch.h"
#include "messenger_app/messaging/chat_status.h"
#include "messenger_app/messaging/messaging_error.h"
#include "messenger_app/worker/service_call.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::runtime {

// What a sync of every group took in, the groups whose upkeep failed on the way, one
// "{group id}: {error}" each (the sync went on without them), and the rows it wrote.
struct GroupSyncReport {
  size_t stored = 0;
  std::vector<std::string> upkeep_failures;
  std::vector<messaging::StoredRow> rows;  // the chat rows it wrote, in that order
};

// Called inside the transaction that settles an attempt at a group message, with the number of
// its copies that stay kept to go again; its error rolls that transaction back.
using CopiesSettled = std::function<messaging::Result<void>(size_t kept)>;

class GroupService {
 public:
  virtual ~GroupService() = default;
  // One message stored as an outgoing row of "group:{group_id}" under `message_id`, the copies
  // no relay took kept, `settled` called as above; the row's delivery state.
  virtual messaging::Result<messaging::ChatStatus> send(
      const ServiceCall& call, std::string_view group_id, std::string_view own_mailbox,
      std::string_view message_id, std::string_view text, const CopiesSettled& settled) = 0;
  // The copies of the message that were kept, once more; `settled` as above. How many went.
  virtual messaging::Result<size_t> resend(const ServiceCall& call, std::string_view group_id,
                                           std::string_view message_id,
                                           const CopiesSettled& settled) = 0;
  // The file stored on the blob relays for the group's members to fetch: the text of the
  // message that carries it (send above). Nothing goes to a member.
  virtual messaging::Result<std::string> upload_file(const ServiceCall& call,
                                                     std::string_view own_mailbox,
                                                     const std::filesystem::path& file) = 0;
  // Every group's upkeep and the group mail of the own mailbox.
  virtual messaging::Result<GroupSyncReport> sync(const ServiceCall& call,
                                                  std::string_view own_mailbox,
                                                  base::ByteView owner_token) = 0;
  // The members the own sender key was handed to.
  virtual messaging::Result<size_t> distribute(const ServiceCall& call, std::string_view group_id,
                                               std::string_view own_mailbox) = 0;
  // A new owner snapshot sent, then the distribution; that distribution's count.
  virtual messaging::Result<size_t> rekey(const ServiceCall& call, std::string_view group_id,
                                          std::string_view own_mailbox) = 0;
  // Marks the groups in which the contact is a member as needing a fresh roster, inside the
  // caller's transaction (a changed identity key being accepted); its error rolls that back.
  virtual messaging::Result<void> note_key_changed(messenger_store::EncryptedDb& db,
                                                   std::string_view contact_id) = 0;
};

}  // namespace messenger_app::runtime
