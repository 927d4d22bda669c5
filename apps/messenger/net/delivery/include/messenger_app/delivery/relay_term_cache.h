// The storage term of a set of relays: the envelope lifetime of envelope_ttl.h (the longest time
// any of them keeps stored messages, as each announces in its information record, at most 14
// days and 14 days when none tells), with each relay client's term cached in the profile's
// key-value store for 300 seconds; the relays whose entry is not fresh are asked together
// (ask_announced_ttls). Nothing here fails: every problem ends in fewer known terms or in the
// default. Blocking functions on the caller's store handle and thread; the requests run on a
// bounded pool of their own.
#pragma once

#include <cstdint>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "messenger_app/delivery/envelope_ttl.h"
#include "messenger_relay_client/relay_client.h"
#include "messenger_relay_client/transport_config.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::relay_term_cache {

inline constexpr std::string_view kKeyPrefix = "relay_term_v1:";
inline constexpr uint32_t kMaxTermSecs = uint32_t(messaging::kMaxEnvelopeTtlSecs);  // the default
inline constexpr uint64_t kFreshSecs = 300;

// "relay_term_v1:" and the lower-case hex BLAKE3 of base (trailing "/" removed) "|" the pin's
// printed form ("None" or "Some(RelayTlsPin(…))") "|" the proxy flag ("true"/"false").
std::string cache_key(std::string_view base, const messenger_relay_client::RelayClient& client);

struct CachedTerm {
  bool fresh = false;
  uint64_t term = 0;  // 0: no usable entry
  bool operator==(const CachedTerm&) const = default;
};

// Fresh while fewer than 300 seconds have passed since the entry was written; an entry written
// after `now` is kept but not fresh.
CachedTerm read(messenger_store::EncryptedDb& db, std::string_view key, uint64_t now);
// Stores [now,term] as the newest of at most 256 entries; a term of 0 stores nothing and a
// store failure is forgotten.
void write(messenger_store::EncryptedDb& db, std::string_view key, uint64_t now, uint64_t term);

// (base address, client) pairs; of two pairs with one cache key the later one is asked.
using ClientsList = std::vector<std::pair<std::string, messenger_relay_client::RelayClient>>;

// Between 1 and kMaxTermSecs. `now` serves every read and write of the call. A raised `stop`
// ends the wait at once; the answers not yet in are neither used nor stored.
uint32_t for_clients_at(messenger_store::EncryptedDb& db, const ClientsList& clients, uint64_t now,
                        std::stop_token stop = {});
// The same at the wall clock's now.
uint32_t for_clients(messenger_store::EncryptedDb& db, const ClientsList& clients,
                     std::stop_token stop = {});
// One relay base under `transport`; a refused client gives kMaxTermSecs without a request.
uint32_t for_base(messenger_store::EncryptedDb& db, std::string_view base,
                  const messenger_relay_client::TransportConfig& transport,
                  std::stop_token stop = {});
// The given relay clients, each under its own base (a caller that holds a swarm's clients
// already need not resolve it again).
uint32_t for_relays(messenger_store::EncryptedDb& db,
                    std::span<const messenger_relay_client::RelayClient> relays,
                    std::stop_token stop = {});
// The relays serving `mailbox` (the self-hosted relay when the profile has no relay source).
uint32_t for_swarm(messenger_store::EncryptedDb& db, std::string_view mailbox,
                   const messenger_relay_client::TransportConfig& transport,
                   std::stop_token stop = {});

// The longest term any relay announced when it was last asked, however long ago, without a
// request: what a sender that cannot reach the relays goes by. kMaxTermSecs when none is known.
uint32_t longest_known_term(messenger_store::EncryptedDb& db);

}  // namespace messenger_app::relay_term_cache
