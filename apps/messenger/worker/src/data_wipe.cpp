/*
 * Deletes the chosen messages, contacts and groups from the store, with the queued items and kept
 * files that go with them. wipe_data posts a job to the worker and waits a limited time for its
 * answer; without one it wipes on the calling thread. A slot shared with the job holds the
 * outcome, so a slot already filled is returned as it is. Locks are taken in the order store,
 * generation, slot.
 */
#include "messenger_app/worker/data_wipe.h"

#include <mutex>
#include <string>

#include "base/utf8.h"
#include "messenger_app/worker/kept_file.h"
#include "messenger_app/worker/messaging_worker.h"
#include "messenger_app/worker/wipe_handle.h"
#include "messenger_store/account_keys.h"
#include "messenger_store/chats.h"
#include "messenger_store/kv.h"
#include "messenger_store/message_keys.h"
#include "messenger_store/wipe.h"

namespace messenger_app::runtime {

namespace store = messenger_store;

namespace {

WipeReply store_step(const store::Result<void>& step) {
  if (!step) return base::fail(store::display(step.error()));
  return base::ok();
}

}  // namespace

// A mailbox that cannot be read fails the wipe here, before wipe_store has deleted a row.
WipeReply discard_wiped_queues(store::EncryptedDb& db, WipeChoice choice,
                               const WipedQueueDrains& drains) {
  if (!choice.any()) return base::ok();
  auto blob = store::read_blob(db, messenger_store::kOwnMailboxKey);
  if (!blob) return base::fail(store::display(blob.error()));
  // With no mailbox stored there is no name to drain by, which counts as success.
  if (!*blob) return base::ok();
  std::string mailbox = base::lossy_utf8(base::as_text(**blob));
  // A choice of groups alone drains the MLS outbox but leaves the call signals queued.
  if ((choice.messages || choice.contacts) && drains.call_signals) drains.call_signals(mailbox);
  if (drains.mls_outbox) drains.mls_outbox(mailbox);
  return base::ok();
}

// The first step that fails ends the run; the steps before it are not undone here.
WipeReply wipe_store(store::EncryptedDb& db, WipeChoice choice, const WipedQueueDrains& drains) {
  TRY(discard_wiped_queues(db, choice, drains));
  if (choice.contacts) TRY(store_step(store::wipe_all_contacts(db)));
  if (choice.messages) TRY(store_step(store::wipe_all_messages(db)));
  if (choice.groups) {
    TRY(store_step(store::wipe_all_groups(db)));
    // These marks go only when all three kinds are chosen: groups and messages without contacts
    // leave them in place.
    if (choice.messages && choice.contacts) {
      for (std::string_view prefix :
           {messenger_store::kReadMarkPrefix, messenger_store::kChatTtlPrefix}) {
        auto deleted = store::delete_blobs_with_prefix(db, prefix);
        if (!deleted) return base::fail(store::display(deleted.error()));
      }
    }
  }
  return base::ok();
}

// Has to run before the wipe, which deletes the rows these ids come from. A status that cannot be
// read adds no ids.
std::vector<std::string> unsent_outgoing(store::EncryptedDb& db) {
  std::vector<std::string> ids;
  for (std::string_view status :
       {store::kStatusSending, store::kStatusWaitingForNetwork, store::kStatusFailed}) {
    auto rows = store::outgoing_rows_with_status(db, status);
    if (!rows) continue;
    for (store::OutgoingRow& row : *rows) ids.push_back(std::move(row.message_id));
  }
  return ids;
}

void forget_kept_files_of_wiped(store::EncryptedDb& db, const std::filesystem::path& media_dir,
                                const std::vector<std::string>& unsent) {
  for (const std::string& id : unsent) {
    auto route = store::chat_message_route(db, id);
    // The file goes only when the lookup succeeded and found no row; a failed lookup keeps it.
    if (route && !*route) kept_file::forget(media_dir, id);
  }
}

WipeReply WipeHandle::wipe_data(WipeChoice choice) const {
  auto slot = std::make_shared<WipeOutcomeSlot>();
  auto [reply_sender, reply] = make_channel<WipeReply>();
  bool posted;
  {
    auto lock = store->lock();
    if (!lock) return base::fail(std::string(kRefusedStoreLock));
    if (!lock->open()) return base::fail(std::string(kRefusedLock));
    // Tested after the store checks, so a locked store refuses even an empty choice.
    if (!choice.any()) return base::ok();
    // Under the generation lock a job start either sees `cancel` and steps back, or has set
    // its scope already and is cancelled by the request.
    std::lock_guard generation(wipe_generation->mutex);
    // The job carries the raised number: from 4, both the shared value and the request become 5.
    uint64_t request = ++wipe_generation->value;
    flags->request_wipe(choice.scope());
    posted = jobs.send(Job{jobs::Wipe{.messages = choice.messages,
                                      .contacts = choice.contacts,
                                      .groups = choice.groups,
                                      .generation = request,
                                      .outcome = slot,
                                      .reply = std::move(reply_sender)}});
  }
  if (posted) {
    // Both locks are released by now, so the worker can take them while this thread waits.
    auto answered = reply.recv_for(kWipeReplyWait);
    if (auto* outcome = std::get_if<WipeReply>(&answered)) return std::move(*outcome);
  }
  // The worker is gone or slow: wipe here, unless it has filled the slot meanwhile.
  auto lock = store->lock();
  if (!lock) return base::fail(std::string(kRefusedStoreLock));
  std::lock_guard generation(wipe_generation->mutex);
  std::lock_guard filled(slot->mutex);
  if (!slot->outcome) {
    if (auto& open = lock->open()) {
      const std::vector<std::string> unsent = unsent_outgoing(open->db);
      slot->outcome = wipe_store(open->db, choice, wiped_queue_drains);
      forget_kept_files_of_wiped(open->db, open->media_dir, unsent);
    } else {
      slot->outcome = base::fail(std::string(kRefusedLock));
    }
  }
  return *slot->outcome;
}

}  // namespace messenger_app::runtime
