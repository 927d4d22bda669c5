/*
 * Keeps one relay descriptor per group in the local store and uploads descriptors to a relay.
 * `build_and_pin_group_relay` creates the descriptor from the account identity, stores its JSON
 * and returns the same bytes, which can then go to `publish_group_relay`. Pinning and publishing
 * are separate steps, so a failed upload leaves the pin in place.
 */
#include "messenger_app/groups/group_relay_slot.h"

#include <limits>

#include "json/codec.h"
#include "messenger_app/registration/identity_root.h"
#include "messenger_app/swarm_routing/relay_clients.h"
#include "messenger_relay_client/relay_client.h"
#include "messenger_store/kv.h"

namespace messenger_app::groups {

using messenger_registration::group_relay::GroupRelayDescriptor;

std::string group_relay_pin_key(std::string_view group_id) {
  return "group_relay_pin:" + std::string(group_id);
}

// A missing pin and one that does not decode both give nullopt; callers cannot tell them apart.
std::optional<GroupRelayDescriptor> load_group_relay_pin(messenger_store::EncryptedDb& db,
                                                         std::string_view group_id) {
  auto stored = messenger_store::get_blob(db, group_relay_pin_key(group_id));
  if (!stored) return std::nullopt;
  auto descriptor = wire_json::from_json<GroupRelayDescriptor>(*stored);
  if (!descriptor) return std::nullopt;
  return std::move(descriptor).value();
}

std::optional<std::string> group_relay_endpoint(messenger_store::EncryptedDb& db,
                                                std::string_view group_id) {
  auto pin = load_group_relay_pin(db, group_id);
  if (!pin) return std::nullopt;
  return pin->primary_endpoint();
}

base::Result<base::Bytes, std::string> build_and_pin_group_relay(
    messenger_store::EncryptedDb& db, std::string_view group_id, base::ByteView relay_pubkey,
    std::vector<std::string> endpoints) {
  auto account = TRY(registration::account_identity_seedless(db));
  // Each rebuild goes one above the pinned version: a pin at 4 gives 5, no readable pin gives 1.
  // At the largest uint64_t the version stays put, since adding one would wrap to 0.
  uint64_t version = 1;
  if (auto pin = load_group_relay_pin(db, group_id)) {
    version =
        pin->version == std::numeric_limits<uint64_t>::max() ? pin->version : pin->version + 1;
  }
  auto descriptor = GroupRelayDescriptor::create(
      account, std::string(group_id), base::Bytes(relay_pubkey.begin(), relay_pubkey.end()),
      std::move(endpoints), version);
  base::Bytes json = base::to_bytes(wire_json::to_json(descriptor));
  auto stored = messenger_store::put_blob(db, group_relay_pin_key(group_id), json);
  // The caller gets the descriptor bytes only once they are pinned.
  if (!stored) return base::fail(messenger_store::debug(stored.error()));
  return json;
}

// Uploads the bytes as given, without comparing them with the pin.
base::Result<void, std::string> publish_group_relay(
    base::ByteView descriptor, std::string_view group_id, std::string_view base,
    const messenger_relay_client::TransportConfig& transport, std::stop_token stop) {
  auto client = swarm_routing::relay_client(base, transport);
  if (!client) {
    // The reason is a variant, so the visit picks the `display` overload for whichever error it
    // holds.
    return base::fail(
        std::visit([](const auto& reason) { return messenger_relay_client::display(reason); },
                   client.error().reason));
  }
  auto uploaded =
      client->upload_group_relay(group_id, base::Bytes(descriptor.begin(), descriptor.end()), stop);
  if (!uploaded) return base::fail(messenger_relay_client::display(uploaded.error()));
  return base::ok();
}

}  // namespace messenger_app::groups
