/*
 * Registers a channel's mailbox, publishes posts and fetches them over the relays of the mailbox's
 * swarm. Each job opens the channel record first and derives the mailbox from the channel key; the
 * cached_ functions supply surroundings such as the storage term or the current day and pass them
 * to the functions that do the work. The loops over relays go on past one that fails and keep its
 * error, which is returned only if no relay succeeded. They look for a stop before each relay and
 * again at the end, so a stop wins over partial success.
 */
#include "messenger_app/channels/channel_jobs.h"

#include <utility>

#include "base/canonical.h"
#include "base/utf8.h"
#include "core_crypto/device_pairing.h"
#include "core_crypto/signatures.h"
#include "messenger_app/attachments/attachment_download.h"
#include "messenger_app/attachments/attachment_send.h"
#include "messenger_app/attachments/blob_targets.h"
#include "messenger_app/channels/channel_record.h"
#include "messenger_app/channels/read_tokens.h"
#include "messenger_app/delivery/enqueue_requests.h"
#include "messenger_app/delivery/relay_term_cache.h"
#include "messenger_app/delivery/swarm_clients.h"
#include "messenger_app/inbound/staging.h"
#include "messenger_app/messaging/envelope_id.h"
#include "messenger_app/messaging/padded_frame.h"
#include "messenger_app/messaging/publication_rule.h"
#include "messenger_app/swarm_write/swarm_write.h"
#include "messenger_crypto/device_identity.h"
#include "messenger_crypto/envelope_wrap.h"
#include "messenger_store/chats.h"

namespace messenger_app::channels {

namespace {

namespace proto = messenger_relay_protocol;
namespace signatures = core_crypto::signatures;
using messaging::ChatStatus;
using messaging::MessagingError;
using messenger_relay_client::RelayClient;
using messenger_relay_client::RelayClientError;

// Also the starting value of the kept error in the relay loops, so that an empty relay list still
// has an error to return.
MessagingError no_relay() { return MessagingError::relay(RelayClientError::Kind::ProxyRequired); }

// A loaded record with its 32-byte channel key.
struct OpenChannel {
  ChannelRecord record;
  // The fixed length holds only because open_channel refuses every other key size, so an
  // OpenChannel must come from there. The span points into the record and must not outlive it.
  std::span<const uint8_t, kChannelKeySize> key() const {
    return std::span<const uint8_t, kChannelKeySize>(record.chan_key.data(), kChannelKeySize);
  }
  std::string mailbox() const { return channel_mailbox(key()); }
};

messaging::Result<OpenChannel> open_channel(messenger_store::EncryptedDb& db,
                                            std::string_view channel_id) {
  auto record = load_channel(db, channel_id);
  // load_channel does not tell an absent record from an unreadable or malformed one, so all three
  // become Store.
  if (!record) return base::fail(MessagingError::Kind::Store);
  if (record->chan_key.size() != kChannelKeySize) return base::fail(MessagingError::Kind::Crypto);
  return OpenChannel{std::move(*record)};
}

// The envelope name of post `seq`: the same on every relay and every reader.
std::string post_envelope_name(std::span<const uint8_t, kChannelKeySize> key, uint64_t seq) {
  // Eight big-endian bytes, so post 1 goes in as seven zero bytes and 0x01. Changing this encoding
  // would rename posts that readers already hold.
  uint8_t number[8];
  base::store_be64(number, seq);
  return messaging::envelope_id::keyed(key, "chanmsg", {base::ByteView(number, 8)});
}

// The text of a post that passes every check of an envelope, or nothing.
std::optional<base::Bytes> checked_post_text(const OpenChannel& channel,
                                             const signatures::PublicKey& sign_pub,
                                             const proto::Envelope& envelope) {
  auto post = parse_post(envelope.payload.sealed_blob);
  if (!post || post->channel_id != channel.record.channel_id) return std::nullopt;
  // The fixed-size span below reads exactly kSignatureSize bytes, so any other length has to be
  // turned away first.
  if (post->sig.size() != signatures::kSignatureSize) return std::nullopt;
  const auto signature =
      signatures::Signature::from_bytes(std::span<const uint8_t, signatures::kSignatureSize>(
          post->sig.data(), signatures::kSignatureSize));
  const base::Bytes canonical =
      post_canonical(channel.record.channel_id, post->seq, post->ts, post->ct);
  // Checked before anything is decrypted, which works because the signature covers the sealed
  // bytes. Label, version and purpose must match those used when signing in
  // channel_post_with_term.
  if (!sign_pub.verify(base::as_bytes(signatures::kChannelPost.label), signatures::kVersion,
                       signatures::kChannelPost.purpose, canonical, signature)) {
    return std::nullopt;
  }
  auto frame = core_crypto::device_pairing::open(channel.key(), post->ct);
  if (!frame || frame->size() < 4) return std::nullopt;
  // Held in 64 bits so that adding 4 cannot wrap: a prefix of 0xFFFFFFFF would give 3 in 32-bit
  // arithmetic and pass the size test.
  const uint64_t length = base::load_be32(frame->data());
  if (length + 4 > frame->size()) return std::nullopt;
  // With a prefix of 5 in a 64-byte frame this returns bytes 4 to 8; whatever follows is padding
  // and is dropped.
  return base::Bytes(frame->begin() + 4, frame->begin() + 4 + ptrdiff_t(length));
}

}  // namespace

messaging::Result<void> channel_register_at(
    messenger_store::EncryptedDb& db, const messenger_relay_client::TransportConfig& transport,
    std::string_view channel_id, uint64_t day, std::stop_token stop) {
  const OpenChannel channel = TRY(open_channel(db, channel_id));
  // Only the presence of the signing key matters here, not its length: it is hashed into the owner
  // token and signs nothing in this job.
  if (!channel.record.sign_priv) return base::fail(MessagingError::Kind::Crypto);
  const std::string mailbox = channel.mailbox();
  const messaging::SwarmClients swarm = messaging::swarm_clients_and_keys(db, mailbox, transport);
  if (swarm.clients.empty()) return base::fail(no_relay());

  // A bundle whose keys open nothing: publishing it is what tells the relays the mailbox and the
  // owner token that later authorises the read-token requests.
  auto identity = messenger_crypto::DeviceIdentity::create();
  auto publication = identity.build_publication(1, 0);
  if (!publication) return base::fail(MessagingError::Kind::Crypto);
  const auto wrap = messenger_crypto::envelope_wrap::WrapSecret::generate();
  if (!publication->attach_envelope_key(identity, wrap.public_key())) {
    return base::fail(MessagingError::Kind::Crypto);
  }
  const base::Bytes owner_token = channel_owner_token(channel.record.sign_priv->view());
  const proto::PublishPrekeysRequest bundle{
      .bundle = messaging::bundle_record(mailbox, *publication, 0), .owner_token = owner_token};
  const proto::SetReadTokenRequestV2 read{.mailbox = mailbox,
                                          .owner_token = owner_token,
                                          .read_token = read_token(channel.key(), day),
                                          .read_token_epochs = kReadTokenEpochs};

  size_t registered = 0;
  MessagingError kept = no_relay();
  for (const RelayClient& relay : swarm.clients) {
    if (stop.stop_requested()) return base::fail(MessagingError::stopped());
    // The bundle goes first because it introduces the owner token that the read-token request then
    // relies on. A relay that takes the bundle but refuses the token is not counted as registered.
    auto published = relay.publish_prekeys(bundle, stop);
    if (!published) {
      kept = MessagingError::relay(published.error());
      continue;
    }
    auto set = relay.set_read_token_v2(read, stop);
    if (!set) {
      kept = MessagingError::relay(set.error());
      continue;
    }
    ++registered;
  }
  // Catches a stop that came during the last relay's requests. The day is then not remembered,
  // even if some relay registered.
  if (stop.stop_requested()) return base::fail(MessagingError::stopped());
  if (registered == 0) return base::fail(kept);
  (void)remember_read_token_epoch(db, channel_id, day);
  return base::ok();
}

messaging::Result<void> cached_channel_register(
    messenger_store::EncryptedDb& db, const messenger_relay_client::TransportConfig& transport,
    std::string_view channel_id, std::stop_token stop) {
  return channel_register_at(db, transport, channel_id, day_of(now_ms()), stop);
}

messaging::Result<ChatStatus> channel_post_with_term(
    messenger_store::EncryptedDb& db, const messaging::HistoryKey& history_key,
    std::span<const RelayClient> relays, std::span<const relay_receipts::RelayKey> relay_keys,
    std::string_view channel_id, base::ByteView text, uint32_t term_secs, std::stop_token stop) {
  const OpenChannel channel = TRY(open_channel(db, channel_id));
  const auto& sign_priv = channel.record.sign_priv;
  // Tested before next_seq, so a device that cannot sign uses up no post number. The exact size is
  // also what the fixed-size span for the key pair needs.
  if (!sign_priv || sign_priv->size() != signatures::kSecretKeySize) {
    return base::fail(MessagingError::Kind::Crypto);
  }
  const uint64_t seq = TRY(next_seq(db, channel_id));
  // Read once, because the time in the post and the time under the signature must be equal for a
  // reader's check to succeed.
  const uint64_t ts = now_ms();

  ChannelPost post{.channel_id = std::string(channel_id), .seq = seq, .ts = ts};
  // Sealed before signing, since the signature covers `ct`. The frame made here carries the length
  // prefix that checked_post_text reads back.
  post.ct = core_crypto::device_pairing::seal(channel.key(),
                                              messaging::pad_with_opening_key(text, std::nullopt));
  const auto key_pair =
      signatures::KeyPair::from_bytes(std::span<const uint8_t, signatures::kSecretKeySize>(
          sign_priv->data(), signatures::kSecretKeySize));
  const auto signature =
      key_pair.sign(base::as_bytes(signatures::kChannelPost.label), signatures::kVersion,
                    signatures::kChannelPost.purpose, post_canonical(channel_id, seq, ts, post.ct));
  post.sig.assign(signature.to_bytes().begin(), signature.to_bytes().end());

  const std::string mailbox = channel.mailbox();
  const std::string name = post_envelope_name(channel.key(), seq);
  // An error here ends the job before any relay is asked, though the post number is already spent.
  const proto::EnqueueRequest request =
      TRY(messaging::enqueue_request_for_sealed(db, mailbox, name, post_payload(post), term_secs));
  const ChatStatus status =
      messaging::replicate_and_classify(relays, relay_keys, db, request, stop);
  // Stopped: the owner's next sync finds whatever relays took the post.
  if (stop.stop_requested()) return base::fail(MessagingError::stopped());

  // The row keeps the plain text under the history key, not the padded frame or the channel's
  // sealed bytes.
  const base::Bytes body = messaging::encrypt_history(history_key, text);
  const std::string chat = channel_chat(channel_id);
  // Written after the relays were asked, because the row records their outcome. An error here can
  // therefore be returned for a post that relays already hold.
  TRY(messenger_store::put_chat_message(db, {.message_id = name,
                                             .chat_id = chat,
                                             .direction = "out",
                                             .relay_envelope_id = name,
                                             .status = messaging::name(status),
                                             .body = body}));
  return status;
}

messaging::Result<ChatStatus> cached_channel_post(
    messenger_store::EncryptedDb& db, const messaging::HistoryKey& history_key,
    const messenger_relay_client::TransportConfig& transport, std::string_view channel_id,
    base::ByteView text, std::stop_token stop) {
  const OpenChannel channel = TRY(open_channel(db, channel_id));
  const std::string mailbox = channel.mailbox();
  const messaging::SwarmClients swarm = messaging::swarm_clients_and_keys(db, mailbox, transport);
  const uint32_t term = relay_term_cache::for_swarm(db, mailbox, transport, stop);
  // A stop during the term lookup ends the job here, before a post number is used up.
  if (stop.stop_requested()) return base::fail(MessagingError::stopped());
  return channel_post_with_term(db, history_key, swarm.clients, swarm.relay_keys, channel_id, text,
                                term, stop);
}

messaging::Result<ChatStatus> cached_channel_post_attachment(
    messenger_store::EncryptedDb& db, const messaging::HistoryKey& history_key,
    const messenger_relay_client::TransportConfig& transport, std::string_view channel_id,
    std::string_view file_path, std::stop_token stop) {
  const OpenChannel channel = TRY(open_channel(db, channel_id));
  const std::string mailbox = channel.mailbox();
  const std::vector<messaging::SwarmPair> pairs =
      messaging::swarm_clients_paired(db, mailbox, transport);
  // Refused before the file is touched, unlike a text post, which goes on without relays and is
  // stored as Failed.
  if (pairs.empty()) return base::fail(no_relay());
  // Blob targets and post clients come from the same pairs, so the file and the post that points
  // to it go to one view of the swarm.
  const messaging::SwarmClients swarm = messaging::swarm_clients_of(pairs);

  const std::vector<messaging::BlobTarget> targets = messaging::blob_targets(pairs, stop);
  const messaging::AttachmentPayload attachment =
      TRY(messaging::build_attachment_payload_swarm(targets, file_path, mailbox, db, stop));
  if (!base::valid_utf8(base::as_text(attachment.payload))) {
    return base::fail(MessagingError::Kind::Crypto);
  }
  // Looked up after the upload, just before the post needs it; the stop check that follows again
  // guards the post number.
  const uint32_t term = relay_term_cache::for_swarm(db, mailbox, transport, stop);
  if (stop.stop_requested()) return base::fail(MessagingError::stopped());
  return channel_post_with_term(db, history_key, swarm.clients, swarm.relay_keys, channel_id,
                                attachment.payload, term, stop);
}

base::Result<std::vector<proto::Envelope>, RelayClientError> poll_with_read_token_ladder(
    messenger_store::EncryptedDb& db, const RelayClient& relay, std::string_view channel_id,
    std::span<const uint8_t, 32> channel_key, uint64_t day, std::stop_token stop) {
  const std::optional<ReadTokenStep> remembered = remembered_ladder_step(db, channel_id);
  proto::PollRequest request{.mailbox = channel_mailbox(channel_key), .max = kChannelPollMax};
  RelayClientError last;
  // On day 20000 with the first-version step remembered, the order is first version, 20000, 19999.
  // A remembered day 19998 is no longer on the ladder, so the plain order applies.
  for (const ReadTokenStep& step : ordered_ladder_steps(remembered, day)) {
    request.read_token = step_token(channel_key, step);
    auto envelopes = relay.poll_mailbox(request, stop);
    if (envelopes) {
      // Written only on a change, which spares a database write on most polls of a steady channel.
      // The step is kept per channel and shared by its relays.
      if (remembered != step) remember_ladder_step(db, channel_id, step);
      return envelopes;
    }
    last = envelopes.error();
    // Only these two kinds can be cured by another token; after any other error the remaining
    // steps would just repeat the request.
    if (last.kind() != RelayClientError::Kind::Unauthorized &&
        last.kind() != RelayClientError::Kind::Expired) {
      break;
    }
  }
  // The ladder has at least one step for any day, so `last` holds a real relay error by now.
  return base::fail(last);
}

messaging::Result<size_t> channel_sync_at(messenger_store::EncryptedDb& db,
                                          const messaging::HistoryKey& history_key,
                                          const std::optional<std::filesystem::path>& media_dir,
                                          std::span<const RelayClient> relays,
                                          std::string_view channel_id, uint64_t day,
                                          std::stop_token stop) {
  const OpenChannel channel = TRY(open_channel(db, channel_id));
  const base::Bytes& pub = channel.record.sign_pub;
  if (pub.size() != signatures::kPublicKeySize) return base::fail(MessagingError::Kind::Crypto);
  auto sign_pub = signatures::PublicKey::from_bytes(
      std::span<const uint8_t, signatures::kPublicKeySize>(pub.data(), signatures::kPublicKeySize));
  // Bytes of the right length can still fail to be a public key, so this is a second test and not
  // a repeat of the size check.
  if (!sign_pub) return base::fail(MessagingError::Kind::Crypto);
  const std::string chat = channel_chat(channel_id);

  size_t stored = 0;
  bool answered = false;
  MessagingError kept = no_relay();
  for (const RelayClient& relay : relays) {
    if (stop.stop_requested()) return base::fail(MessagingError::stopped());
    auto envelopes = poll_with_read_token_ladder(db, relay, channel_id, channel.key(), day, stop);
    if (!envelopes) {
      kept = MessagingError::relay(envelopes.error());
      continue;
    }
    answered = true;
    // Runs before the new envelopes are handled, so attachments left over from earlier syncs get a
    // try even when this relay brings nothing new. An error from it ends the whole sync.
    TRY(messaging::retry_attachments(db, history_key, &relay, media_dir, chat, stop));
    for (const proto::Envelope& envelope : *envelopes) {
      if (stop.stop_requested()) return base::fail(MessagingError::stopped());
      const std::string& id = envelope.header.envelope_id;
      // Polls start from the oldest envelope each time, so known posts keep coming back, from this
      // relay and from the others. The owner's own posts are skipped here too, as their rows are
      // stored under the envelope name.
      if (TRY(messenger_store::chat_message_exists(db, id))) continue;
      const std::optional<base::Bytes> text = checked_post_text(channel, *sign_pub, envelope);
      // A rejected envelope is passed over without an error and leaves no row, so it is checked
      // again whenever a poll returns it.
      if (!text) continue;
      // One transaction per post: if a later one fails, the posts already committed stay, and the
      // next sync skips them.
      auto tx = TRY(db.immediate_tx());
      TRY(messaging::inbound::store_visible(db, history_key, id, chat, *text, false));
      TRY(tx.commit());
      ++stored;
      // The post just stored may itself carry an attachment, so the retry runs again while the
      // relay that delivered it is at hand.
      TRY(messaging::retry_attachments(db, history_key, &relay, media_dir, chat, stop));
    }
  }
  // A stop during the last poll shows up there as an ordinary relay error; this check reports it
  // as a stop instead.
  if (stop.stop_requested()) return base::fail(MessagingError::stopped());
  // An answer with no posts still counts as answered, so an empty channel gives 0 and not an
  // error.
  if (!answered) return base::fail(kept);
  return stored;
}

messaging::Result<size_t> cached_channel_sync(
    messenger_store::EncryptedDb& db, const messaging::HistoryKey& history_key,
    const std::optional<std::filesystem::path>& media_dir,
    const messenger_relay_client::TransportConfig& transport, std::string_view channel_id,
    std::stop_token stop) {
  const OpenChannel channel = TRY(open_channel(db, channel_id));
  const messaging::SwarmClients swarm =
      messaging::swarm_clients_and_keys(db, channel.mailbox(), transport);
  if (swarm.clients.empty()) return base::fail(no_relay());
  // Comes before the fetch so that an owner's relays know the day's token when the ladder presents
  // it. Whether a token was issued is ignored; only an error ends the job.
  TRY(channel_read_token_upkeep(db, swarm.clients, channel_id, stop));
  // The clock is read again, so midnight may fall between the two steps: with the token issued for
  // day 100 and the fetch on day 101, the ladder still holds day 100.
  return channel_sync_at(db, history_key, media_dir, swarm.clients, channel_id, day_of(now_ms()),
                         stop);
}

}  // namespace messenger_app::channels
