/*
 * Puts together the set of services the worker runs on, and implements the attachment, group and
 * channel ones as thin layers over the messaging code. A job arrives as a ServiceCall holding the
 * database, history key, transport, attachments directory and stop token, and its parts are handed
 * to the function that does the work. Between calls the group service keeps only a constant set of
 * inbound handlers, and the channel service a constant hook, so lasting changes live in the
 * database and not in these objects.
 */
#include "messenger_app/worker/production_services.h"

#include "messenger_app/attachments/attachment_send.h"
#include "messenger_app/channels/channel_jobs.h"
#include "messenger_app/channels/channel_record.h"
#include "messenger_app/channels/read_tokens.h"
#include "messenger_app/group_membership/member_removal.h"
#include "messenger_app/group_traffic/group_jobs.h"
#include "messenger_app/inbound_handlers/poll_handlers.h"
#include "messenger_app/worker/channel_read_tokens.h"
#include "messenger_app/worker/production_account_services.h"
#include "messenger_app/worker/production_registration.h"
#include "messenger_store/chats.h"

namespace messenger_app::runtime {

namespace {

using messaging::ChatStatus;
using messaging::MessagingError;
using messaging::Result;

class Attachments final : public AttachmentService {
 public:
  Result<ChatStatus> send_to_contact(const ServiceCall& call, messaging::SessionCache& sessions,
                                     const ContactFileSend& send) override {
    // A named string, so that the path text lives until the method ends, beyond the send that is
    // given it.
    const std::string file = send.file.string();
    // A failed send returns its own error here, and the row is not read; the status below is
    // reported only for a send that succeeded.
    TRY(messaging::cached_send_attachment(call.db, call.history_key, call.attachments_dir,
                                          {.contact_id = send.contact_id,
                                           .contact_mailbox = send.contact_mailbox,
                                           .chat_id = send.chat_id,
                                           .message_id = send.message_id,
                                           .file_reference = file},
                                          call.transport, sessions, call.stop));
    // The send ends with the row's status written; that is the status to report.
    auto row = TRY(messenger_store::chat_message_in(call.db, send.chat_id, send.message_id));
    // The send succeeded but its row cannot be found, so there is no status to report; that counts
    // as a store error, not as a failed delivery.
    if (!row) return base::fail(MessagingError(MessagingError::Kind::Store));
    auto status = messaging::chat_status_from_name(row->status);
    // A status name that maps to no ChatStatus is also a store error, so that no status is made up
    // for the caller.
    if (!status) return base::fail(MessagingError(MessagingError::Kind::Store));
    return *status;
  }
};

// Made afresh for each method call, so a group job works with the key, transport and stop token of
// the very call that asked for it.
groups::GroupJob group_job(const ServiceCall& call) {
  return {.db = call.db,
          .history_key = call.history_key,
          .transport = call.transport,
          .attachments_dir = call.attachments_dir,
          .stop = call.stop};
}

class Groups final : public GroupService {
 public:
  Result<ChatStatus> send(const ServiceCall& call, std::string_view group_id,
                          std::string_view own_mailbox, std::string_view message_id,
                          std::string_view text, const CopiesSettled& settled) override {
    // `settled` is only handed on, here and in resend; this class does not call it itself.
    return groups::cached_group_send(group_job(call), group_id, own_mailbox, message_id, text,
                                     settled);
  }
  Result<size_t> resend(const ServiceCall& call, std::string_view group_id,
                        std::string_view message_id, const CopiesSettled& settled) override {
    return groups::cached_group_resend(group_job(call), group_id, message_id, settled);
  }
  Result<std::string> upload_file(const ServiceCall& call, std::string_view own_mailbox,
                                  const std::filesystem::path& file) override {
    return groups::cached_group_upload_attachment(group_job(call), own_mailbox, file.string());
  }
  Result<GroupSyncReport> sync(const ServiceCall& call, std::string_view own_mailbox,
                               base::ByteView owner_token) override {
    // The caller's token is only a view, so its bytes are copied into a buffer that lasts for the
    // whole sync. An empty view gives an empty buffer.
    const base::Bytes token(owner_token.begin(), owner_token.end());
    auto outcome = TRY(groups::cached_group_sync(group_job(call), handlers_, own_mailbox, token));
    // A sync that succeeds can still carry upkeep failures, so a caller must read the report and
    // not take success to mean that everything went through. Only an error of the sync as a whole
    // leaves through the TRY above.
    return GroupSyncReport{outcome.stored, std::move(outcome.upkeep_failures),
                           std::move(outcome.rows)};
  }
  Result<size_t> distribute(const ServiceCall& call, std::string_view group_id,
                            std::string_view own_mailbox) override {
    return groups::cached_group_distribute(group_job(call), group_id, own_mailbox);
  }
  Result<size_t> rekey(const ServiceCall& call, std::string_view group_id,
                       std::string_view own_mailbox) override {
    return groups::cached_group_admin_rekey(group_job(call), group_id, own_mailbox);
  }
  // Needs the database alone, with no transport or stop token, so it can be called where there is
  // no ServiceCall.
  Result<void> note_key_changed(messenger_store::EncryptedDb& db,
                                std::string_view contact_id) override {
    return groups::removal::note_key_changed(db, contact_id);
  }

 private:
  // Built once with the service and used by each sync, so every sync handles incoming messages by
  // the same set.
  const messaging::InboundHandlers handlers_ = messaging::poll_handlers();
};

// Gives the read-token upkeep its view of the channels: the list, the mailbox of one entry, and
// the upkeep of one entry by its id. The lambdas capture nothing and take the database as an
// argument, so the hook can outlive any call. The upkeep's result is discarded, so a failure for
// one channel is not reported through this hook.
ChannelsHook owned_channels_hook() {
  return {
      .list_channels =
          [](messenger_store::EncryptedDb& db) {
            std::vector<ChannelForUpkeep> out;
            for (const channels::ChannelRecord& record : channels::list_channels(db)) {
              // This view points into `record`, which is gone once the loop ends; the entry
              // therefore takes its own copy of the key bytes.
              const base::ByteView key = record.chan_key.view();
              // Every listed channel gets an entry, whether or not it can be signed for. The flag
              // tells them apart, and the signing key itself is not copied out.
              out.push_back(ChannelForUpkeep{.id = record.channel_id,
                                             .channel_key = base::Bytes(key.begin(), key.end()),
                                             .holds_signing_key = record.sign_priv.has_value()});
            }
            return out;
          },
      .channel_mailbox =
          [](const ChannelForUpkeep& channel) {
            // Reads kChannelKeySize bytes whatever the length of `channel_key`, so an entry must
            // hold at least that many; those listed above carry the record's whole key.
            return channels::channel_mailbox(
                channels::ChannelKey(channel.channel_key.data(), channels::kChannelKeySize));
          },
      .read_token_upkeep =
          [](messenger_store::EncryptedDb& db, const ChannelForUpkeep& channel,
             std::vector<messenger_relay_client::RelayClient>& clients, std::stop_token stop) {
            (void)channels::channel_read_token_upkeep(db, clients, channel.id, stop);
          },
  };
}

class Channels final : public ChannelService {
 public:
  Result<void> register_channel(const ServiceCall& call, std::string_view channel_id) override {
    return channels::cached_channel_register(call.db, call.transport, channel_id, call.stop);
  }
  Result<ChatStatus> post(const ServiceCall& call, std::string_view channel_id,
                          std::string_view text) override {
    // The text is posted as its raw bytes, without any change or check of the encoding here.
    return channels::cached_channel_post(call.db, call.history_key, call.transport, channel_id,
                                         base::as_bytes(text), call.stop);
  }
  Result<ChatStatus> post_file(const ServiceCall& call, std::string_view channel_id,
                               const std::filesystem::path& file) override {
    return channels::cached_channel_post_attachment(call.db, call.history_key, call.transport,
                                                    channel_id, file.string(), call.stop);
  }
  Result<size_t> sync(const ServiceCall& call, std::string_view channel_id) override {
    return channels::cached_channel_sync(call.db, call.history_key, call.attachments_dir,
                                         call.transport, channel_id, call.stop);
  }
  // Returns nothing, so the caller cannot tell from it whether any token was issued again.
  void reissue_owned_read_tokens(const ServiceCall& call) override {
    reissue_read_tokens_of_owned_channels(call.db, hook_, call.transport, call.stop);
  }

 private:
  // Constant and without captured state, so one hook serves every call, each bringing its own
  // database.
  const ChannelsHook hook_ = owned_channels_hook();
};

}  // namespace

// Each call builds a new, separate set. The pointer is to a const WorkerServices, so its holders
// cannot swap one service for another, though they can still call the services' non-const methods.
// The registration service is given only its memo decryptor here, which leaves the chain settings
// at their defaults.
std::shared_ptr<const WorkerServices> production_worker_services() {
  return std::make_shared<const WorkerServices>(WorkerServices{
      .attachments = std::make_shared<Attachments>(),
      .groups = std::make_shared<Groups>(),
      .channels = std::make_shared<Channels>(),
      .registration = chain_registration({.decrypt_memo = sapling_memo_decryptor()}),
      .chain_reads = gateway_chain_reads(),
      .relay_stakes = wizard_relay_stakes(),
      .devices = account_devices(),
      .mls = mls_groups(),
      .own_mailbox = own_mailbox_traffic(),
  });
}

}  // namespace messenger_app::runtime
