// Invite codes on relays: a minted invite stored on the holder relay of its storage id (the
// first relay of the list, the only one that ever holds or serves it) and fetched back from that
// relay, directly or along an onion route that ends at the holder. Each relay request is sent
// once and never retried. Blocking calls on the caller's thread, each taking its stop token;
// each fetch derives the code's key (Argon2id, 64 MiB), so callers run it off interactive
// threads. No state.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "messenger_app/invites/invite_code.h"
#include "messenger_registration/onion.h"
#include "messenger_relay_client/transport_config.h"
#include "messenger_relay_protocol/service.h"

namespace messenger_app::invite_code {

// The storage terms of every issued invite: one day, two fetches.
inline constexpr uint64_t kInviteTtlSecs = 86'400;
inline constexpr uint32_t kInviteUses = 2;

inline constexpr std::string_view kNoRelaysToPublish =
    "нет релеев в сварме для публикации кода-приглашения";
inline constexpr std::string_view kNoRelaysToResolve =
    "код не найден на релее (истёк, израсходован или неверен)";
inline constexpr std::string_view kMalformedCode = "неверный формат кода (ожидается XXXX-XXXX)";
inline constexpr std::string_view kInviteGone =
    "приглашение недействительно: истекло, уже использовано или не существовало";
inline constexpr std::string_view kCannotOpen =
    "код найден, но не расшифровался (неверный код или повреждён)";
inline constexpr std::string_view kNoOnionRouteToHolder =
    "«Vazovo»: приглашение не забрано — луковой дороги к реле-держателю кода сейчас нет (рою "
    "нужно ≥2 удостоверенных члена с опубликованным onion-ключом), а прямой запрос показал бы "
    "реле ваш адрес";

// Stores the sealed invite on the first relay of `bases` for `ttl_secs` and `uses` fetches: the
// relay's answer (whatever its `ok` says), or the debug text of the client refusal or of the
// relay error.
base::Result<messenger_relay_protocol::InvitePutResponse, std::string> publish_invite_swarm(
    const MintedInvite& invite, std::span<const std::string> bases,
    const messenger_relay_client::TransportConfig& transport, uint64_t ttl_secs, uint32_t uses,
    std::stop_token stop = {});

// The route over the second and third relays of `bases` (as far as they exist) followed by the
// first, the holder; onion hosts are admitted when the transport uses a proxy. Nothing for a
// list of fewer than two relays or when a hop cannot be built.
std::optional<std::vector<messenger_registration::onion::OnionHop>>
onion_route_ending_at_the_holder(std::span<const std::string> bases,
                                 const messenger_relay_client::TransportConfig& transport,
                                 std::stop_token stop = {});

// The payload held under the typed code on the first relay of `bases`: along an onion route
// ending there when the transport is onion-only (nothing is sent when no route can be built),
// directly otherwise. kInviteGone when the relay has no such invite (any more).
base::Result<base::Bytes, std::string> resolve_invite_swarm(
    std::string_view typed_code, std::span<const std::string> bases,
    const messenger_relay_client::TransportConfig& transport, std::stop_token stop = {});

}  // namespace messenger_app::invite_code
