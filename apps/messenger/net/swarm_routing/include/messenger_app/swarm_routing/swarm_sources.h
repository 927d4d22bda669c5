// The two relay sources a profile uses before it has a signed relay list: the swarm taken from
// the chain's relay roster, and the anchors of the accepted bootstrap file. Each is stored whole
// in the profile's key-value store and ages out after 14 days (the anchors also at the file's
// not_after). Records are plain values; the functions run on the caller's store handle and
// thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/tuples.h"
#include "messenger_app/messaging/messaging_error.h"
#include "messenger_app/swarm_routing/pin_book.h"
#include "messenger_registration/bootstrap.h"
#include "messenger_registration/relays.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::swarm_routing {

inline constexpr std::string_view kAnchorSwarmKey = "bootstrap_contact_anchors_v1";
inline constexpr int64_t kSwarmMaxAgeSecs = 1'209'600;  // 14 days

// A relay's announced next TLS pin, by its relay key.
struct SpkiNext {
  static constexpr std::string_view kJsonName = "SpkiNext";
  std::array<uint8_t, 32> relay_key{};
  Sha256 next{};
  template <class V>
  void fields(V& v) {
    v("relay_key", relay_key);
    v("next", next);
  }
  bool operator==(const SpkiNext&) const = default;
};

struct ChainSwarm {
  static constexpr std::string_view kJsonName = "ChainSwarm";
  std::string chain_id;
  std::string genesis;  // 64 hex digits
  uint64_t roster_epoch = 0;
  uint64_t height = 0;  // the chain height it was taken at
  bool anchored = false;
  int64_t verified_at = 0;  // Unix seconds
  std::vector<messenger_registration::relays::RelayEndpoint> endpoints;
  std::vector<SpkiNext> tls_spki_next;

  // The next pin of the entry's relay, when its relay_pubkey is 32 bytes: the first record for
  // that key.
  std::optional<Sha256> next_pin_for(
      const messenger_registration::relays::RelayEndpoint& entry) const;

  template <class V>
  void fields(V& v) {
    v("chain_id", chain_id);
    v("genesis", genesis);
    v("roster_epoch", roster_epoch);
    v("height", height);
    v("anchored", anchored);
    v("verified_at", verified_at);
    v("endpoints", endpoints);
    v("tls_spki_next", tls_spki_next, wire_json::defaulted, wire_json::tuples);
  }
  bool operator==(const ChainSwarm&) const = default;
};

struct AnchorPin {
  static constexpr std::string_view kJsonName = "AnchorPin";
  std::string base;
  Sha256 spki_sha256{};
  template <class V>
  void fields(V& v) {
    v("base", base);
    v("spki_sha256", spki_sha256);
  }
  bool operator==(const AnchorPin&) const = default;
};

struct BootstrapAnchorSwarm {
  static constexpr std::string_view kJsonName = "BootstrapAnchorSwarm";
  std::string chain_id;
  std::string genesis;  // lower-case hex
  uint64_t serial = 0;
  std::string not_after;  // UTC time text
  int64_t verified_at = 0;
  std::vector<AnchorPin> anchors;

  // The file's quorum-capable anchors with an https base and a 64-digit SPKI pin, each base
  // (trimmed, without trailing "/") once, in file order.
  static BootstrapAnchorSwarm from_file(
      const messenger_registration::bootstrap::TavrinBootstrapV1& file, int64_t verified_at);

  template <class V>
  void fields(V& v) {
    v("chain_id", chain_id);
    v("genesis", genesis);
    v("serial", serial);
    v("not_after", not_after);
    v("verified_at", verified_at);
    v("anchors", anchors, wire_json::tuples);
  }
  bool operator==(const BootstrapAnchorSwarm&) const = default;
};

// Crypto for a swarm without endpoints or of another chain; Store when the write fails.
messaging::Result<void> store_chain_swarm(messenger_store::EncryptedDb& db,
                                          const ChainSwarm& swarm);
// The stored swarm when verified at most 14 days before `now` (not after it) and of this chain.
std::optional<ChainSwarm> stored_chain_swarm(messenger_store::EncryptedDb& db, int64_t now);

messaging::Result<void> store_bootstrap_anchor_swarm(messenger_store::EncryptedDb& db,
                                                     const BootstrapAnchorSwarm& swarm);
// The stored anchors when fresh, not past not_after, of this chain and not empty.
std::optional<BootstrapAnchorSwarm> stored_bootstrap_anchor_swarm(messenger_store::EncryptedDb& db,
                                                                  int64_t now);
// Deletes the stored anchors; a store error is ignored.
void clear_bootstrap_anchor_swarm(messenger_store::EncryptedDb& db);

}  // namespace messenger_app::swarm_routing
