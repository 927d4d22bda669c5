#include "channel_jobs_fixture.h"

#include <memory>

#include "base/canonical.h"
#include "core_crypto/device_pairing.h"
#include "json/codec.h"
#include "messenger_app/channels/channel_jobs.h"
#include "messenger_app/channels/channel_record.h"
#include "messenger_relay_protocol/mailbox.h"
#include "messenger_store/chats.h"
#include "messenger_store/kv.h"

namespace messenger_app::testing {

namespace proto = messenger_relay_protocol;
using messenger_relay_client::RelayClient;

channels::ChannelKey key_of(const base::Bytes& key) { return channels::ChannelKey(key.data(), 32); }

core_crypto::signatures::KeyPair pair_of(const base::Bytes& secret) {
  return core_crypto::signatures::KeyPair::from_bytes(
      std::span<const uint8_t, 32>(secret.data(), 32));
}

base::Bytes frame(uint32_t declared, std::string_view rest) {
  base::Bytes out(4);
  base::store_be32(out.data(), declared);
  base::append(out, base::as_bytes(rest));
  return out;
}

base::Bytes post_bytes(const PostShape& shape) {
  channels::ChannelPost post{
      .channel_id = shape.channel_id, .seq = shape.seq, .ts = 1'800'000'000'000};
  post.ct =
      shape.ct ? *shape.ct : core_crypto::device_pairing::seal(key_of(shape.key), shape.plain);
  const auto sig =
      pair_of(shape.signer)
          .sign(base::as_bytes("tavrin-channel:v1"), 1, 1,
                channels::post_canonical(shape.channel_id, post.seq, post.ts, post.ct));
  post.sig.assign(sig.to_bytes().begin(), sig.to_bytes().end());
  post.sig.resize(shape.sig_size);
  if (shape.flip_sig) post.sig[10] ^= 1;
  return channels::post_payload(post);
}

proto::Envelope envelope(std::string id, base::Bytes sealed_blob) {
  proto::Envelope out;
  out.header.protocol_version = 3;
  out.header.suite_id = 1;
  out.header.envelope_id = std::move(id);
  out.header.recipient_mailbox = channels::channel_mailbox(key_of(kChannelKey));
  out.header.nonce = {1, 2, 3, 4, 5, 6, 7, 8};
  out.header.size_bucket = 4096;
  out.header.ttl_secs = 60;
  out.payload.sealed_blob = std::move(sealed_blob);
  return out;
}

void ChannelJobs::SetUp() { write_record(kChannelSignPriv); }

void ChannelJobs::write_record(std::optional<base::Bytes> sign_priv, base::Bytes chan_key,
                               std::optional<base::Bytes> sign_pub) {
  const auto pub = pair_of(kChannelSignPriv).public_key_bytes();
  channels::ChannelRecord record{
      .channel_id = "c",
      .name = "Канал",
      .sign_pub = sign_pub ? *sign_pub : base::Bytes(pub.begin(), pub.end()),
      .sign_priv = {},
      .chan_key = base::SecretBytes(chan_key),
      .is_owner = true,
      .created_at = 1};
  if (sign_priv) record.sign_priv = base::SecretBytes(*sign_priv);
  put(db_, channels::meta_key("c"), base::as_bytes(wire_json::to_json(record)));
}

void ChannelJobs::relays(std::initializer_list<int> statuses, std::string body) {
  relays_.clear();
  clients_.clear();
  for (int status : statuses) {
    relays_.push_back(std::make_unique<ScriptedRelay>(status, body));
    clients_.push_back(RelayClient::with_transport(relays_.back()->base(), {}).value());
  }
}

std::vector<base::Bytes> ChannelJobs::read_tokens_sent(size_t relay) {
  std::vector<base::Bytes> out;
  for (const auto& request : relays_[relay]->received()) {
    out.push_back(MUST(wire_json::from_json<proto::PollRequest>(request.body)).read_token);
  }
  return out;
}

messaging::Result<messaging::ChatStatus> ChannelJobs::post(std::string_view text) {
  return channels::channel_post_with_term(db_, history_, clients_, {}, "c", base::as_bytes(text),
                                          3600);
}

messaging::Result<size_t> ChannelJobs::sync() {
  return channels::channel_sync_at(db_, history_, std::nullopt, clients_, "c", kChannelDay);
}

std::vector<std::string> ChannelJobs::texts() {
  std::vector<std::string> out;
  for (const auto& row : MUST(messenger_store::list_chat_messages(db_, "channel:c"))) {
    auto body = MUST(messaging::decrypt_history(history_, row.encrypted_body_blob));
    out.emplace_back(base::as_text(body.view()));
  }
  return out;
}

}  // namespace messenger_app::testing
