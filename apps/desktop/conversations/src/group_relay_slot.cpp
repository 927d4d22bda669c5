/*
 * Binds a group to a relay chosen by its address and tells the other side through a signed
 * envelope. The relay's key is derived from the address, pinned in the store together with it, and
 * the version the pin returns is signed into the envelope. Preparing the envelope needs the state
 * lock, and publishing it happens after the lock is released.
 */
#include "app_lib/conversations/group_relay_slot.h"

#include <iostream>
#include <optional>

#include "app_lib/app_state.h"
#include "app_lib/network_operation.h"
#include "app_lib/page_refusal.h"
#include "base/utf8.h"
#include "blake3/blake3.h"
#include "messenger_app/face/groups.h"
#include "messenger_app/face/session.h"
#include "refusal.h"

namespace app_lib {
namespace {

// Hashed ahead of the address to keep these keys apart from other hashes of the same text.
// Changing one byte of it changes the key derived for every relay.
constexpr std::string_view kRelayKeyContext = "tavrin-group-relay-key:";

}  // namespace

// The same address text gives the same key each time, with nothing stored. The bytes are hashed as
// they stand, so "host" and "host/" give different keys; set_group_relay trims blanks first.
std::array<uint8_t, 32> group_relay_pubkey_for(std::string_view endpoint) {
  blake3::Hasher hasher;
  hasher.update(base::as_bytes(kRelayKeyContext));
  hasher.update(base::as_bytes(endpoint));
  return hasher.finalize();
}

base::Result<GroupSlotEnvelope, std::string> build_group_slot_envelope_v2(
    messenger_app::face::Session& session, messenger_app::face::Profile& db,
    std::string_view group_id, base::ByteView relay_key, std::vector<std::string> endpoints) {
  // Pinning comes first because the message signed below carries the version and descriptor it
  // returns. That same version is handed back as seq, so the two cannot differ.
  auto pinned = session.groups().pin_relay(db, group_id, relay_key, std::move(endpoints));
  if (!pinned) return refuse(pinned.error());
  auto json = TRY(worded(session.rotation().signed_group_slot_message(db, group_id, pinned->version,
                                                                      pinned->descriptor)));
  return GroupSlotEnvelope{.json = std::move(json), .seq = pinned->version};
}

base::Result<void, std::string> set_group_relay(AppState& state, std::string_view group_id,
                                                std::string_view relay_url) {
  auto lease = TRY(begin_network_operation(state));
  const std::string_view endpoint = base::trim(relay_url);
  if (endpoint.empty()) return refusal(kGroupRelayUrlRequired);
  // These three are declared outside the block so that they outlive the state lock, which is held
  // just while they are filled.
  std::optional<GroupSlotEnvelope> envelope;
  RelayTarget relay;
  messenger_app::face::Groups* groups = nullptr;
  {
    auto backend = state.lock();
    if (!backend->db) return refusal("locked");
    const auto key = group_relay_pubkey_for(endpoint);
    envelope = TRY(build_group_slot_envelope_v2(backend->face(), *backend->db, group_id, key,
                                                {std::string(endpoint)}));
    groups = &backend->face().groups();
    relay = backend->relay_target();
    if (relay.relay.empty()) return refusal(kProfileRelayNotSet);
  }
  std::cerr << "[group-slot] явная привязка " << group_id << ": конверт v2 seq=" << envelope->seq
            << " -> " << relay.relay << "\n";
  // Runs without the state lock, so a slow relay does not hold up other commands that need the
  // state. The lease taken at the top still covers it.
  if (auto published =
          groups->publish_relay(envelope->json, group_id, relay.relay, relay.transport);
      !published)
    return refuse(published.error());
  return base::ok();
}

base::Result<std::string, std::string> group_relay(AppState& state, std::string_view group_id) {
  auto backend = state.lock();
  if (!backend->db) return refusal("locked");
  // An empty string means that no endpoint is known for the group; it is not an error.
  return backend->face().groups().relay_endpoint(*backend->db, group_id).value_or("");
}

}  // namespace app_lib
