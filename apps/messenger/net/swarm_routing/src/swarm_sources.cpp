/*
 * Stores and reloads the two swarms that need no pinned key: one taken from the chain and one
 * built from the anchors of a bootstrap file. Both are kept as JSON blobs. Storing refuses a swarm
 * that is empty or belongs to a foreign chain, and loading repeats the chain check and adds an age
 * limit, so callers pass the current time and treat nullopt as having no swarm.
 */
#include "messenger_app/swarm_routing/swarm_sources.h"

#include <algorithm>

#include "base/encoding.h"
#include "base/utf8.h"
#include "messenger_app/relay_bootstrap/utc_time.h"
#include "messenger_app/swarm_routing/build_chain.h"
#include "messenger_store/account_keys.h"
#include "messenger_store/kv.h"

namespace messenger_app::swarm_routing {

using messaging::MessagingError;
using messenger_registration::relays::RelayEndpoint;

namespace {

bool fresh(int64_t verified_at, int64_t now) {
  // Both ends are inclusive, and a verification time in the future is not fresh. With verified_at
  // 1000, a now of 999 fails, while 1000 through 1000 + kSwarmMaxAgeSecs pass.
  return verified_at <= now && now - verified_at <= kSwarmMaxAgeSecs;
}

template <class T>
std::optional<T> read_stored(messenger_store::EncryptedDb& db, std::string_view key) {
  auto stored = messenger_store::get_blob(db, key);
  if (!stored) return std::nullopt;
  auto parsed = wire_json::from_json<T>(base::ByteView(*stored));
  if (!parsed) return std::nullopt;
  return std::move(parsed).value();
}

template <class T>
messaging::Result<void> write_stored(messenger_store::EncryptedDb& db, std::string_view key,
                                     const T& value) {
  std::string json = wire_json::to_json(value);
  if (!messenger_store::put_blob(db, key, base::as_bytes(json)))
    return base::fail(MessagingError(MessagingError::Kind::Store));
  return base::ok();
}

bool utc_text_form(std::string_view text) {
  // Tests only the length and two marks of the form YYYY-MM-DDTHH:MM:SSZ, not the digits. The
  // fixed width is what lets two such texts be compared as strings in time order.
  return text.size() == 20 && text[10] == 'T' && text[19] == 'Z';
}

}  // namespace

std::optional<Sha256> ChainSwarm::next_pin_for(const RelayEndpoint& entry) const {
  // The length is tested first because std::equal below gets no end for the entry's key and would
  // read past a shorter one.
  if (entry.relay_pubkey.size() != 32) return std::nullopt;
  for (const auto& record : tls_spki_next) {
    if (std::equal(record.relay_key.begin(), record.relay_key.end(), entry.relay_pubkey.begin()))
      return record.next;
  }
  return std::nullopt;
}

BootstrapAnchorSwarm BootstrapAnchorSwarm::from_file(
    const messenger_registration::bootstrap::TavrinBootstrapV1& file, int64_t verified_at) {
  BootstrapAnchorSwarm swarm{
      .chain_id = file.chain_id,
      .genesis = base::ascii_lower(base::trim(file.genesis_hash)),
      .serial = file.serial,
      .not_after = std::string(base::trim(file.not_after)),
      .verified_at = verified_at,
      .anchors = {},
  };
  for (const auto* anchor : file.quorum_capable_anchors()) {
    std::string base = normalise_base(anchor->endpoint);
    // Anchors without a pin or without an https endpoint are skipped, not treated as an error, so
    // the result may have no anchors at all; store_bootstrap_anchor_swarm then refuses it.
    if (!anchor->spki_sha256 || base.size() < 8 || !base.starts_with("https://")) continue;
    auto pin = base::from_hex_fixed<32>(base::trim(*anchor->spki_sha256));
    if (!pin) continue;
    // Bases are compared after normalising, and the first anchor for a base wins: a later one with
    // a different pin is dropped.
    bool seen = std::any_of(swarm.anchors.begin(), swarm.anchors.end(),
                            [&](const AnchorPin& kept) { return kept.base == base; });
    if (!seen) swarm.anchors.push_back({std::move(base), *pin});
  }
  return swarm;
}

messaging::Result<void> store_chain_swarm(messenger_store::EncryptedDb& db,
                                          const ChainSwarm& swarm) {
  // admits returns a refusal, so a value here means the chain is foreign and an empty optional
  // means it is accepted.
  if (swarm.endpoints.empty() ||
      BuildChain::of_build().admits(kSubjectChainSwarm, swarm.chain_id, swarm.genesis))
    return base::fail(MessagingError(MessagingError::Kind::Crypto));
  return write_stored(db, messenger_store::kChainSwarmKey, swarm);
}

std::optional<ChainSwarm> stored_chain_swarm(messenger_store::EncryptedDb& db, int64_t now) {
  auto swarm = read_stored<ChainSwarm>(db, messenger_store::kChainSwarmKey);
  // The chain is checked again on reading, so a swarm stored under a different build chain is not
  // returned.
  if (!swarm || !fresh(swarm->verified_at, now) ||
      BuildChain::of_build().admits(kSubjectChainSwarm, swarm->chain_id, swarm->genesis))
    return std::nullopt;
  return swarm;
}

messaging::Result<void> store_bootstrap_anchor_swarm(messenger_store::EncryptedDb& db,
                                                     const BootstrapAnchorSwarm& swarm) {
  if (swarm.anchors.empty() ||
      BuildChain::of_build().admits(kSubjectAnchorSwarm, swarm.chain_id, swarm.genesis))
    return base::fail(MessagingError(MessagingError::Kind::Crypto));
  return write_stored(db, kAnchorSwarmKey, swarm);
}

std::optional<BootstrapAnchorSwarm> stored_bootstrap_anchor_swarm(messenger_store::EncryptedDb& db,
                                                                  int64_t now) {
  auto swarm = read_stored<BootstrapAnchorSwarm>(db, kAnchorSwarmKey);
  // The form of not_after is tested before the string comparison, which has meaning only for texts
  // of equal layout. A now equal to not_after is still accepted.
  if (!swarm || !fresh(swarm->verified_at, now) || !utc_text_form(swarm->not_after) ||
      relay_bootstrap::utc_from_unix(now) > swarm->not_after ||
      BuildChain::of_build().admits(kSubjectAnchorSwarm, swarm->chain_id, swarm->genesis) ||
      swarm->anchors.empty())
    return std::nullopt;
  return swarm;
}

// Deletes by prefix, so other keys that begin with kAnchorSwarmKey go as well. The result is
// discarded, and a failed delete is not reported.
void clear_bootstrap_anchor_swarm(messenger_store::EncryptedDb& db) {
  (void)messenger_store::delete_blobs_with_prefix(db, kAnchorSwarmKey);
}

}  // namespace messenger_app::swarm_routing
