/*
 * Sends a file: reads it within the limit the relays announce, encrypts it, uploads the ciphertext
 * and passes on a descriptor holding the key. cached_send_attachment goes all the way for one
 * contact, sending the descriptor over the message session and then to the contact's other
 * devices. build_attachment_payload_swarm ends after the upload and returns the payload to its
 * caller. Both share read_encrypt_replicate and give up when no relay holds a full copy. The
 * session cache is shared state: a session is taken out for the send and put back only once the
 * descriptor has been sent.
 */
#include "messenger_app/attachments/attachment_send.h"

#include <algorithm>
#include <chrono>
#include <utility>
#include <variant>

#include "core_policy/attachment.h"
#include "messenger_app/delivery/fan_out.h"
#include "messenger_app/delivery/relay_term_cache.h"
#include "messenger_app/delivery/swarm_clients.h"
#include "messenger_app/messaging/attachment_content.h"
#include "messenger_app/messaging/attachment_descriptor.h"
#include "messenger_app/messaging/attachment_rows.h"
#include "messenger_app/messaging/blinding_key.h"
#include "messenger_app/messaging/chat_status.h"
#include "messenger_app/messaging/own_identity.h"
#include "messenger_app/messaging/pinned_identity.h"
#include "messenger_app/one_to_one/cached_send.h"
#include "messenger_app/one_to_one/device_fanout.h"
#include "messenger_app/one_to_one/unshown_sends.h"
#include "messenger_app/outbound/send_gate.h"
#include "messenger_app/outbound/session_setup.h"
#include "messenger_app/registration/contact_devices.h"
#include "messenger_app/swarm_write/kept_sealed_send.h"
#include "messenger_crypto/prekey_bundle.h"
#include "messenger_store/chats.h"
#include "messenger_store/sessions.h"
#include "picked_content/picked_content.h"

namespace messenger_app::messaging {

namespace {

namespace rc = messenger_relay_client;
using messenger_crypto::MessengerSession;
using rc::RelayClientError;

// Written into every descriptor built here, whatever the file is; fetch_attachment_to answers it
// by deriving the type from the file name.
constexpr std::string_view kAttachmentMime = "application/octet-stream";

// Used when the transport allows onion routing only, and by build_attachment_payload_swarm when no
// refusal explains why there is no full copy.
MessagingError proxy_required() {
  return MessagingError::relay(RelayClientError(RelayClientError::Kind::ProxyRequired));
}

// The largest announced max_attachment_bytes less the tag, while every relay answers with a
// non-zero one; nothing as soon as one does not, and for no relays. The relays are asked side by
// side, and one still silent the hedge after another answered counts as one that does not.
std::optional<uint64_t> published_limit(std::span<const rc::RelayClient* const> relays,
                                        const std::stop_token& stop) {
  if (relays.empty()) return std::nullopt;
  std::chrono::milliseconds hedge{0};
  for (const rc::RelayClient* relay : relays) hedge = std::max(hedge, relay->hedge());
  const std::vector<std::optional<uint64_t>> announced = fan_out::ask_all_hedged<uint64_t>(
      relays.size(), 1, hedge,
      [&](size_t i, std::stop_token ask_stop) -> std::optional<uint64_t> {
        auto info = relays[i]->relay_info(std::move(ask_stop));
        // A failed answer and an announced limit of zero are treated alike, as no limit published.
        if (!info || info->max_attachment_bytes == 0) return std::nullopt;
        return info->max_attachment_bytes;
      },
      stop);
  std::optional<uint64_t> limit;
  for (const std::optional<uint64_t>& bytes : announced) {
    // One relay without a limit discards the others' too, and read_outbound_attachment falls back
    // to kMaxOutboundAttachment.
    if (!bytes) return std::nullopt;
    // The announced limit applies to the ciphertext, which is longer than the file by the tag. A
    // limit smaller than the tag gives 0 instead of wrapping round to a huge number.
    const uint64_t candidate = *bytes < kAttachmentTagBytes ? 0 : *bytes - kAttachmentTagBytes;
    // The largest limit wins, not the smallest: of two relays taking 10 MB and 50 MB, the second
    // decides. The first may then refuse the upload, which the send survives, as one full copy is
    // enough.
    limit = std::max(limit.value_or(0), candidate);
  }
  return limit;
}

// A file read, encrypted and stored on the targets, not yet judged by its copies.
struct Replicated {
  OutboundFile file;
  AttachmentDescriptor descriptor;
  // May show no full copy at all; both callers check that before they use the descriptor.
  AttachmentReplication replication;
};

// `targets` receive the ciphertext, while `limit_relays` are only asked for their size limit;
// cached_send_attachment passes the whole swarm there, including members that did not become
// targets. Errors come from reading the file or loading the blinding key. A refused or stopped
// upload is no error here and shows only in the replication result.
Result<Replicated> read_encrypt_replicate(std::span<const BlobTarget> targets,
                                          std::span<const rc::RelayClient* const> limit_relays,
                                          std::string_view file_reference,
                                          std::string_view token_mailbox,
                                          messenger_store::EncryptedDb& db,
                                          const UploadProgressFn& progress,
                                          const std::stop_token& stop) {
  OutboundFile file = TRY(read_outbound_attachment(limit_relays, file_reference, stop));
  EncryptedAttachment sealed = encrypt_attachment(file.bytes);
  const BlindingKey blinding = TRY(load_or_create_blinding_key(db));
  // One token serves the whole upload, so an epoch that turns midway does not change it between
  // chunks.
  const SenderBlindToken token =
      sender_blind_token(blinding, token_mailbox, blind_epoch(std::chrono::system_clock::now()));
  // A new state for each call: nothing is resumed from an earlier send, and each file is encrypted
  // and uploaded afresh.
  AttachmentUploadState state(sealed.blob_id);
  AttachmentReplication replication = replicate_attachment_ciphertext(
      targets, token, sealed.blob_id, sealed.ciphertext, state, progress, stop);
  // The blob id doubles as the hash. The receiver compares `hash` with content_id of the
  // ciphertext, so the id must be exactly that digest. `size` is the length of the plaintext,
  // which the receiver tests against its download limit.
  AttachmentDescriptor descriptor{
      .blob_id = sealed.blob_id,
      .size = file.bytes.size(),
      .hash = sealed.blob_id,
      .nonce = base::Bytes(sealed.nonce.begin(), sealed.nonce.end()),
      .key = base::Bytes(sealed.key.view().begin(), sealed.key.view().end()),
      .filename = file.name,
      .mime = std::string(kAttachmentMime),
      .chunks = replication.manifest,
  };
  return Replicated{std::move(file), std::move(descriptor), std::move(replication)};
}

std::vector<const rc::RelayClient*> clients_of(std::span<const SwarmPair> swarm) {
  std::vector<const rc::RelayClient*> out;
  // Taken by reference on purpose: the pointers lead into `swarm`, which must outlive the returned
  // list, and a copy in the loop would leave them dangling.
  for (const SwarmPair& pair : swarm) out.push_back(&pair.client);
  return out;
}

std::vector<const rc::RelayClient*> clients_of(std::span<const BlobTarget> targets) {
  std::vector<const rc::RelayClient*> out;
  for (const BlobTarget& target : targets) out.push_back(target.client);
  return out;
}

// The devices of the contact's signed list other than the one of the primary session never read
// that session: each gets the descriptor as a copy of its own, marked for it, whose marker names
// the message, so that a file reaches every computer of the account as a text does. The devices
// the list added before this send are first owed the earlier sends no device showed (this file
// goes to them now). A device that cannot be served is left out; the row keeps the state of the
// primary session's send.
void copy_to_listed_devices(messenger_store::EncryptedDb& db, const HistoryKey& history_key,
                            const rc::TransportConfig& transport,
                            const messenger_crypto::DeviceIdentity& own, const AttachmentSend& send,
                            base::ByteView payload, const SwarmClients& relays, uint32_t term,
                            std::stop_token stop) {
  auto devices = registration::contact_send_devices(db, send.contact_id, send.contact_mailbox,
                                                    transport, stop);
  // Without a device list the function ends quietly; the primary session already has the file, and
  // the caller's result does not depend on these copies.
  if (!devices || devices->empty()) return;
  (void)take_up_owed_copies(db, history_key, send.contact_id, send.chat_id, send.message_id);
  const auto primary = pinned_curve(db, send.contact_id);
  std::vector<registration::SendTarget> others;
  for (registration::SendTarget& device : *devices) {
    auto bundle = messenger_crypto::PrekeyBundle::from_relay(device.prekey_bundle);
    // Skips devices whose bundle cannot be read and the one whose identity key is the pinned one,
    // as the primary session serves it. If no pinned key can be had, no device is taken for the
    // primary and each readable one gets a copy.
    if (!bundle || (primary && *primary && bundle->identity.curve25519_b64 == **primary)) continue;
    others.push_back(std::move(device));
  }
  if (others.empty()) return;
  // No row is recorded for the copies: the message has one row, whose status
  // cached_send_attachment sets.
  const SwarmSend copy{.contact_id = send.contact_id,
                       .chat_id = send.chat_id,
                       .recipient_mailbox = send.contact_mailbox,
                       .message_id = send.message_id,
                       .plaintext = payload,
                       .record_row = false,
                       .own = &own};
  const CopyWriter write = swarm_copy_writer(relays.clients, db, stop);
  // The cards go out before the copies, in the same order as in the primary session.
  card_to_devices(db, history_key, transport, own, copy, others, relays, term, write, stop);
  (void)send_fanout_with_term(relays.relay_keys, db, own, transport, copy, others, history_key,
                              relays.clients, term, write, stop);
}

}  // namespace

// The limit is applied twice: to the size known beforehand, which saves opening a file that is too
// large, and again while reading, which also covers a file of unknown size or one that has grown
// since.
Result<OutboundFile> read_outbound_attachment(std::span<const rc::RelayClient* const> relays,
                                              std::string_view file_reference,
                                              std::stop_token stop) {
  // Two layers: a failed call is a Store error, while a successful one without a value means the
  // size is unknown and only the bounded read guards the limit.
  auto size = picked_content::size_before_read(file_reference);
  if (!size) return base::fail(MessagingError::Kind::Store);
  const std::optional<uint64_t> published = published_limit(relays, stop);
  if (*size) {
    auto refused = core_policy::attachment::refuse_oversize_outbound(published, **size);
    if (!refused)
      return base::fail(MessagingError::attachment_too_large(
          **size, refused.error().limit.value_or(kMaxOutboundAttachment)));
  }
  const uint64_t limit = published.value_or(kMaxOutboundAttachment);
  auto source = picked_content::open_source(file_reference);
  if (!source) return base::fail(MessagingError::Kind::Store);
  auto bytes = picked_content::read_bounded(std::move(source->file), limit);
  if (!bytes) {
    // The true size is not known when the read gives up, so the smallest size over the limit is
    // reported: 1001 for a limit of 1000.
    if (std::holds_alternative<picked_content::ReadTooLarge>(bytes.error()))
      return base::fail(MessagingError::attachment_too_large(limit + 1, limit));
    return base::fail(MessagingError::Kind::Store);
  }
  return OutboundFile{std::move(bytes).value(), std::move(source->name)};
}

// The order of steps matters: checks that can refuse come before the upload, the upload comes
// before the descriptor that refers to it, and the row's status comes last, when the result of
// both is known. After a failed send the session taken from the cache is not put back, so the next
// send looks for it in the store.
Result<void> cached_send_attachment(messenger_store::EncryptedDb& db, const HistoryKey& history_key,
                                    const std::optional<std::filesystem::path>& media_dir,
                                    const AttachmentSend& send,
                                    const rc::TransportConfig& transport,
                                    SessionCache& sessions, std::stop_token stop,
                                    const UploadProgressFn& progress) {
  if (transport.onion_only) return base::fail(proxy_required());

  // Only a contact with neither a cached nor a stored session is put to the gate, since this send
  // would open a new one. Asking now means a refusal costs no file read and no upload.
  const auto cached = sessions.find(std::string(send.contact_id));
  if (cached == sessions.end()) {
    auto row = messenger_store::get_crypto_session(db, send.contact_id, kPrimarySlot);
    if (!row) return base::fail(MessagingError::Kind::Store);
    if (!*row) TRY(refuse_rise_for_closed_gate(db, send.contact_id, send.chat_id));
  }

  const std::vector<SwarmPair> swarm = swarm_clients_paired(db, send.contact_mailbox, transport);
  if (swarm.empty()) return base::fail(MessagingError::Kind::Crypto);
  std::optional<rc::RelayClientError> unanswered;
  // The targets point to clients inside `swarm`, so `swarm` has to stay alive and unchanged until
  // the upload ends.
  const std::vector<BlobTarget> targets = blob_targets(swarm, stop, &unanswered);
  if (targets.empty()) {
    // Tells two cases apart: some relay failed to answer, or all answered and none gave a usable
    // key.
    if (unanswered) return base::fail(MessagingError::relay(std::move(*unanswered)));
    return base::fail(MessagingError::Kind::AttachmentSwarmUnauthenticated);
  }

  Replicated up =
      TRY(read_encrypt_replicate(targets, clients_of(std::span(swarm)), send.file_reference,
                                 send.contact_mailbox, db, progress, stop));
  // Tested before the copies are counted: a stopped upload may have no full copy and no refusal,
  // and would otherwise be reported as a Crypto error.
  if (stop.stop_requested()) return base::fail(MessagingError::stopped());
  // A descriptor is worth sending only if some relay holds every byte; partial copies on several
  // relays do not count.
  if (up.replication.full_copies == 0)
    return base::fail(up.replication.last_refusal.value_or(MessagingError::Kind::Crypto));
  store_attachment_receipts(db, up.descriptor.blob_id, up.replication.receipts);
  const base::Bytes payload = attachment_plaintext(up.descriptor);

  const messenger_crypto::DeviceIdentity own = TRY(own_primary_identity(db));
  const SwarmClients relays = swarm_clients_of(swarm);
  std::optional<MessengerSession> session;
  // The session is moved out and its entry erased, so the cache never holds a moved-from session
  // while the send runs.
  if (auto lent = sessions.find(std::string(send.contact_id)); lent != sessions.end()) {
    session.emplace(std::move(lent->second));
    sessions.erase(lent);
  } else {
    session = TRY(stored_primary_session(db, send.contact_id));
  }
  // Neither cache nor store had a session, so one is set up with the contact's mailbox; the card
  // sent below is told of this.
  const bool fresh = !session;
  if (fresh) {
    session.emplace(TRY(establish_outbound_via(relays.clients, send.contact_id,
                                               send.contact_mailbox, transport, db, own, stop)));
  }

  // Looked up once and used for both the primary send and the copies to the other devices.
  const uint32_t term = relay_term_cache::for_swarm(db, send.contact_mailbox, transport, stop);
  const SwarmSend descriptor{.contact_id = send.contact_id,
                             .chat_id = send.chat_id,
                             .recipient_mailbox = send.contact_mailbox,
                             .message_id = send.message_id,
                             .plaintext = payload,
                             .record_row = false};
  // A file may be the first the contact hears of the account: the card goes ahead of it.
  (void)card_in_session(db, history_key, transport, own, *session, descriptor, relays, fresh, stop);
  auto sent = send_over_swarm_with_term(term, relays.clients, relays.relay_keys, db, *session,
                                        history_key, descriptor, stop);
  if (!sent) {
    // Only a recipient without an envelope key marks the row as failed. Other errors go back to
    // the caller and leave the row's status as it was.
    if (sent.error().kind == MessagingError::Kind::RecipientHasNoEnvelopeKey)
      (void)messenger_store::update_chat_message_status(db, send.message_id,
                                                        name(ChatStatus::Failed));
    return base::fail(sent.error());
  }
  if (stop.stop_requested()) return base::fail(MessagingError::stopped());
  // Put back before the device copies, which do not use this session and whose failures do not
  // affect it.
  sessions.insert_or_assign(std::string(send.contact_id), std::move(*session));
  copy_to_listed_devices(db, history_key, transport, own, send, payload, relays, term, stop);

  ChatStatus status = *sent;
  // Acceptance counts in full only if a relay with a pinned key holds the file. With two full
  // copies, both on relays that supplied their own key, pinned_full_copies is 0 and the status
  // drops to Degraded; other statuses are kept.
  if (status == ChatStatus::AcceptedByRelay && up.replication.pinned_full_copies == 0)
    status = ChatStatus::Degraded;
  (void)messenger_store::update_chat_message_status(db, send.message_id, name(status));
  // The sender's own copy of the file and its descriptor are kept only now, so a failed send
  // leaves neither behind.
  keep_sent_attachment_copy(history_key, media_dir, up.descriptor, up.file.bytes);
  keep_sent_descriptor(db, history_key, send.message_id, payload);
  return {};
}

// The upload half alone, with no session and no message row. Here the targets themselves are asked
// for the size limit, and no progress is reported.
Result<AttachmentPayload> build_attachment_payload_swarm(std::span<const BlobTarget> targets,
                                                         std::string_view file_reference,
                                                         std::string_view mailbox,
                                                         messenger_store::EncryptedDb& db,
                                                         std::stop_token stop) {
  if (targets.empty()) return base::fail(MessagingError::Kind::AttachmentSwarmUnauthenticated);
  Replicated up = TRY(
      read_encrypt_replicate(targets, clients_of(targets), file_reference, mailbox, db, {}, stop));
  // As in cached_send_attachment, a stop has to be told apart from an upload that every relay
  // refused.
  if (stop.stop_requested()) return base::fail(MessagingError::stopped());
  // A relay that is down says so, so that the send can wait for it to come back.
  if (up.replication.full_copies == 0)
    return base::fail(up.replication.last_refusal.value_or(proxy_required()));
  store_attachment_receipts(db, up.descriptor.blob_id, up.replication.receipts);
  return AttachmentPayload{attachment_plaintext(up.descriptor), std::move(up.file.name)};
}

}  // namespace messenger_app::messaging
