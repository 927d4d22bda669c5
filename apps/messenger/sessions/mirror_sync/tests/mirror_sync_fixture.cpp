/*
 * Sets up one device's profile and gives the tests both ends of a sync: rows to push on one side,
 * relay pages to pull on the other. Pushed requests are read back from what the scripted relays
 * recorded. Pages to pull are built from records sealed under keys that come from this profile's
 * blinding key, so SetUp has to store the seed and device id before a helper uses them. Helpers
 * unwrap results with MUST, so a failed step shows up where it happens and not as a wrong value
 * later.
 */
#include "mirror_sync_fixture.h"

#include "json/codec.h"
#include "messenger_app/multidevice/device_prekeys.h"
#include "messenger_app/multidevice/sync_mailbox.h"
#include "messenger_store/kv.h"

namespace messenger_app::multidevice {
namespace {

namespace t = messenger_app::testing;
namespace proto = messenger_relay_protocol;

// The bodies of the requests to `relay` on `route`, decoded.
template <class T>
std::vector<T> sent_to(const t::ScriptedRelay& relay, std::string_view route) {
  std::vector<T> out;
  for (const auto& request : relay.received()) {
    // The space after the route ends the path in the request line, so a longer path that begins
    // with the same text does not match. Matches keep the order in which the relay received them.
    if (!request.head.starts_with("POST " + std::string(route) + " ")) continue;
    out.push_back(MUST(wire_json::from_json<T>(base::as_bytes(request.body))));
  }
  return out;
}

}  // namespace

void MirrorSync::SetUp() {
  // The seed stands for the account and the device id for the device: a second database with the
  // same seed and another id opens the records sealed here.
  t::put(db_, "identity_seed", t::byte_range(32, 0x40));
  t::put(db_, kDeviceIdKey, base::as_bytes("this-device"));
}

std::vector<messenger_relay_client::RelayClient> MirrorSync::clients() {
  std::vector<messenger_relay_client::RelayClient> out;
  for (const auto& relay : relays_)
    out.push_back(messenger_relay_client::RelayClient::with_transport(relay->base(), {}).value());
  return out;
}

messaging::BlindingKey MirrorSync::blinding() {
  return MUST(messaging::load_or_create_blinding_key(db_));
}

void MirrorSync::add_message(std::string_view chat, std::string_view id, base::Bytes body,
                             std::string_view direction, std::string_view status) {
  // The contact is "bob" whatever the chat. The message time lies 40 seconds into a minute, and
  // the tests expect the record to carry 1'800'000'000'000, the start of that minute.
  MUST(messenger_store::put_chat_thread(db_, chat, "bob", "Unverified"));
  MUST(messenger_store::put_chat_message(db_, {.message_id = id,
                                               .chat_id = chat,
                                               .direction = direction,
                                               .status = status,
                                               .body = body,
                                               .message_time_ms = 1'800'000'040'000}));
}

base::Bytes MirrorSync::sealed(std::string_view text) {
  return messaging::encrypt_history(history_, base::as_bytes(text));
}

std::vector<proto::EnqueueRequest> MirrorSync::enqueued(size_t relay) {
  return sent_to<proto::EnqueueRequest>(*relays_[relay], "/v1/mailbox/enqueue");
}

std::vector<proto::CursorPollRequest> MirrorSync::polls(size_t relay) {
  return sent_to<proto::CursorPollRequest>(*relays_[relay], "/v1/mailbox/poll");
}

proto::Envelope MirrorSync::envelope_of(const MirrorRecord& record, uint64_t epoch) {
  proto::Envelope envelope;
  // The envelope's name has a prefix, so a test can tell it from the record's id. The other header
  // fields stay at their defaults.
  envelope.header.envelope_id = "env-" + record.id;
  envelope.payload.sealed_blob = record_payload(record, sync_sealing_key(blinding(), epoch).view());
  return envelope;
}

void MirrorSync::answer_page(size_t relay, const std::vector<proto::Envelope>& page) {
  relays_[relay]->answer(200, wire_json::to_json(page));
}

// The origin differs from the id set in SetUp, so the pull takes the record as another device's.
// The timestamp is already a whole minute and comes back unchanged.
MirrorRecord MirrorSync::from_other(std::string id, std::string dir) {
  return {.id = std::move(id),
          .chat_id = "chat-bob",
          .dir = std::move(dir),
          .body = "с другого",
          .status = "Fetched",
          .ts = 1'800'000'120'000,
          .origin = "other-device"};
}

std::optional<messenger_store::ChatMessageRow> MirrorSync::row(std::string_view chat,
                                                               std::string_view id) {
  for (auto& r : MUST(messenger_store::list_chat_messages(db_, chat))) {
    if (r.message_id == id) return r;
  }
  return std::nullopt;
}

std::string MirrorSync::body_of(const messenger_store::ChatMessageRow& r) {
  // For rows whose body opens under the fixture's history key; a row sealed under another key
  // fails in MUST.
  auto clear = MUST(messaging::decrypt_history(history_, r.encrypted_body_blob));
  return std::string(base::as_text(clear.view()));
}

}  // namespace messenger_app::multidevice
