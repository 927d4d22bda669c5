#include "messenger_app/channels/read_tokens.h"

#include <algorithm>
#include <chrono>

#include "base/canonical.h"
#include "blake3/blake3.h"
#include "messenger_app/channels/channel_record.h"
#include "messenger_app/messaging/envelope_id.h"
#include "messenger_store/kv.h"

namespace messenger_app::channels {

namespace {

using messaging::MessagingError;
using messenger_relay_client::RelayClientError;

base::Bytes labelled_hash(std::string_view label, base::ByteView first,
                          base::ByteView second = {}) {
  blake3::Hasher hasher;
  hasher.update(base::as_bytes(label)).update(first).update(second);
  const blake3::Digest digest = hasher.finalize();
  return base::Bytes(digest.begin(), digest.end());
}

constexpr uint8_t kStepEpoch = 0x01;
constexpr uint8_t kStepV1 = 0x00;

}  // namespace

std::string channel_mailbox(ChannelKey key) {
  const base::Bytes digest = labelled_hash("tavrin-chan-blind:v1", key);
  return "chan:" + messaging::hex_token(base::ByteView(digest).first(16));
}

base::Bytes channel_owner_token(base::ByteView sign_priv) {
  return labelled_hash("tavrin-chan-owner:v1", sign_priv);
}

base::Bytes read_token(ChannelKey key, uint64_t epoch) {
  uint8_t day[8];
  base::store_be64(day, epoch);
  return labelled_hash("tavrin-chan-read:v2", key, base::ByteView(day, 8));
}

base::Bytes read_token_v1(ChannelKey key) { return labelled_hash("tavrin-chan-read:v1", key); }

uint64_t now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms > 0 ? uint64_t(ms) : 0;
}

base::Bytes step_token(ChannelKey key, const ReadTokenStep& step) {
  return step.epoch ? read_token(key, *step.epoch) : read_token_v1(key);
}

std::vector<ReadTokenStep> read_token_ladder_steps(uint64_t day) {
  std::vector<ReadTokenStep> steps{ReadTokenStep::of_day(day)};
  if (day > 0) steps.push_back(ReadTokenStep::of_day(day - 1));
  steps.push_back(ReadTokenStep::v1());
  return steps;
}

std::vector<ReadTokenStep> ordered_ladder_steps(const std::optional<ReadTokenStep>& remembered,
                                                uint64_t day) {
  std::vector<ReadTokenStep> steps = read_token_ladder_steps(day);
  if (!remembered) return steps;
  auto found = std::find(steps.begin(), steps.end(), *remembered);
  if (found != steps.end()) std::rotate(steps.begin(), found, found + 1);
  return steps;
}

std::string issued_epoch_key(std::string_view channel_id) {
  return "chan:readtok:epoch:" + std::string(channel_id);
}

std::string ladder_step_key(std::string_view channel_id) {
  return "chan:readtok:step:" + std::string(channel_id);
}

std::optional<uint64_t> issued_read_token_epoch(messenger_store::EncryptedDb& db,
                                                std::string_view channel_id) {
  auto stored = messenger_store::get_blob(db, issued_epoch_key(channel_id));
  if (!stored || stored->size() != 8) return std::nullopt;
  return base::load_be64(stored->data());
}

messaging::Result<void> remember_read_token_epoch(messenger_store::EncryptedDb& db,
                                                  std::string_view channel_id, uint64_t day) {
  uint8_t value[8];
  base::store_be64(value, day);
  TRY(messenger_store::put_blob(db, issued_epoch_key(channel_id), base::ByteView(value, 8)));
  return base::ok();
}

std::optional<ReadTokenStep> remembered_ladder_step(messenger_store::EncryptedDb& db,
                                                    std::string_view channel_id) {
  auto stored = messenger_store::get_blob(db, ladder_step_key(channel_id));
  if (!stored || stored->size() != 9) return std::nullopt;
  if ((*stored)[0] == kStepV1) return ReadTokenStep::v1();
  if ((*stored)[0] == kStepEpoch) return ReadTokenStep::of_day(base::load_be64(stored->data() + 1));
  return std::nullopt;
}

void remember_ladder_step(messenger_store::EncryptedDb& db, std::string_view channel_id,
                          const ReadTokenStep& step) {
  uint8_t value[9] = {};
  if (step.epoch) {
    value[0] = kStepEpoch;
    base::store_be64(value + 1, *step.epoch);
  }
  (void)messenger_store::put_blob(db, ladder_step_key(channel_id), base::ByteView(value, 9));
}

messaging::Result<bool> channel_read_token_upkeep_at(
    messenger_store::EncryptedDb& db, std::span<const messenger_relay_client::RelayClient> relays,
    std::string_view channel_id, uint64_t day, std::stop_token stop) {
  auto record = load_channel(db, channel_id);
  if (!record) return base::fail(MessagingError::Kind::Store);
  if (!record->sign_priv) return false;
  if (issued_read_token_epoch(db, channel_id) == day) return false;
  if (record->chan_key.size() != kChannelKeySize) return base::fail(MessagingError::Kind::Crypto);
  const ChannelKey key(record->chan_key.data(), kChannelKeySize);

  messenger_relay_protocol::SetReadTokenRequestV2 request{
      .mailbox = channel_mailbox(key),
      .owner_token = channel_owner_token(record->sign_priv->view()),
      .read_token = read_token(key, day),
      .read_token_epochs = kReadTokenEpochs};
  size_t accepted = 0;
  MessagingError kept = MessagingError::relay(RelayClientError::Kind::ProxyRequired);
  for (const auto& relay : relays) {
    if (stop.stop_requested()) {
      return base::fail(MessagingError::relay(RelayClientError::Kind::RelayUnavailable));
    }
    auto answer = relay.set_read_token_v2(request, stop);
    if (answer) {
      ++accepted;
    } else {
      kept = MessagingError::relay(answer.error());
    }
  }
  if (stop.stop_requested()) {
    return base::fail(MessagingError::relay(RelayClientError::Kind::RelayUnavailable));
  }
  if (accepted == 0) return base::fail(kept);
  (void)remember_read_token_epoch(db, channel_id, day);
  return true;
}

messaging::Result<bool> channel_read_token_upkeep(
    messenger_store::EncryptedDb& db, std::span<const messenger_relay_client::RelayClient> relays,
    std::string_view channel_id, std::stop_token stop) {
  return channel_read_token_upkeep_at(db, relays, channel_id, day_of(now_ms()), stop);
}

}  // namespace messenger_app::channels
