// A group's relay slot: the place on a relay that holds the group's signed relay descriptor,
// so that members find the relay serving the group. This device pins the descriptor it last
// made ("group_relay_pin:{group}"); every binding signs the next version, pins it, wraps it into
// a slot message signed by the account identity and uploads it. set_group_relay holds a network
// lease for its whole run and the AppState lock only for the store work and signing, never
// across the upload; build_group_slot_envelope_v2 is called with the AppState lock held.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "messenger_app/face/profile.h"

namespace messenger_app::face {
class Session;
}

namespace app_lib {

class AppState;

inline constexpr std::string_view kGroupRelayUrlRequired = "укажите URL релея группы";
inline constexpr std::string_view kProfileRelayNotSet = "релей не настроен (вкладка Настройки)";

// The relay key a descriptor names for `endpoint`: BLAKE3 of "tavrin-group-relay-key:" and the
// endpoint as given.
std::array<uint8_t, 32> group_relay_pubkey_for(std::string_view endpoint);

// A slot message's JSON text and the descriptor version it carries.
struct GroupSlotEnvelope {
  base::Bytes json;
  uint64_t seq = 0;
};

// Signs and pins the group's next descriptor (the pin stays whatever happens later), then wraps
// it into the slot message signed by the profile's account identity, both through `session`,
// the one the profile was opened with.
base::Result<GroupSlotEnvelope, std::string> build_group_slot_envelope_v2(
    messenger_app::face::Session& session, messenger_app::face::Profile& db,
    std::string_view group_id, base::ByteView relay_key, std::vector<std::string> endpoints);

// Binds the group to the relay at `relay_url` (trimmed): a new descriptor version pinned and
// its slot message uploaded to the profile's relay. Any group id is accepted.
base::Result<void, std::string> set_group_relay(AppState& state, std::string_view group_id,
                                                std::string_view relay_url);

// The primary endpoint of the pinned descriptor; empty without one.
base::Result<std::string, std::string> group_relay(AppState& state, std::string_view group_id);

}  // namespace app_lib
