/*
 * Works out one storage term, in seconds, for a group of relays, using the terms they announced
 * and a cache of these in the encrypted store. The entry points reduce a base, a list of relays or
 * a mailbox's swarm to a client list; fresh cache entries are then taken as they are, the
 * remaining relays are asked together, and usable answers are written back before all terms are
 * folded into one. A term of 0 means "not known" throughout.
 */
#include "messenger_app/delivery/relay_term_cache.h"

#include <limits>
#include <map>
#include <optional>

#include "base/encoding.h"
#include "blake3/blake3.h"
#include "json/codec.h"
#include "messenger_app/delivery/envelope_ttl.h"
#include "messenger_app/delivery/swarm_clients.h"
#include "messenger_app/messaging/envelope_id.h"
#include "messenger_app/swarm_routing/relay_clients.h"
#include "messenger_store/kv.h"

namespace messenger_app::relay_term_cache {

namespace rc = messenger_relay_client;

std::string cache_key(std::string_view base, const rc::RelayClient& client) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  const auto& pin = client.tls_pin();
  std::string text(base);
  text += '|';
  text += pin ? "Some(" + rc::display(*pin) + ")" : std::string("None");
  text += '|';
  text += client.via_proxy() ? "true" : "false";
  return std::string(kKeyPrefix) + base::to_hex(blake3::hash(base::as_bytes(text)));
}

namespace {

// An entry "[written_at,term]" as read at `now`.
CachedTerm parse(base::ByteView value, uint64_t now) {
  auto pair = wire_json::from_json<std::vector<uint64_t>>(value);
  if (!pair.has_value() || pair->size() != 2) return {};
  uint64_t written_at = (*pair)[0];
  uint64_t term = (*pair)[1];
  if (term == 0) return {};
  // A time ahead of `now`, as after the clock was set back, counts as stale. Without this check
  // the unsigned subtraction below would wrap around: written at 500 and read at 400, the age
  // would be huge instead of negative.
  if (written_at > now) return {false, term};
  return {now - written_at < kFreshSecs, term};
}

}  // namespace

CachedTerm read(messenger_store::EncryptedDb& db, std::string_view key, uint64_t now) {
  auto value = messenger_store::get_blob(db, key);
  if (!value) return {};
  return parse(*value, now);
}

void write(messenger_store::EncryptedDb& db, std::string_view key, uint64_t now, uint64_t term) {
  // parse() reads 0 as no term, so such an entry would be of no use.
  if (term == 0) return;
  // Written at 1000 with a term of 86400, the entry reads "[1000,86400]", the pair parse()
  // expects. The result of the store call is dropped: the cache is an aid, and a lost write means
  // asking the relay again.
  std::string value = "[" + std::to_string(now) + "," + std::to_string(term) + "]";
  (void)messenger_store::put_bounded_value(db, kKeyPrefix, key, base::as_bytes(value),
                                           messenger_store::kRelayTermsKeep);
}

uint32_t for_clients_at(messenger_store::EncryptedDb& db, const ClientsList& clients, uint64_t now,
                        std::stop_token stop) {
  // Clients with the same key collapse into one, the last in the list, so a relay listed twice is
  // asked once. The pointers lead into `clients`, which must outlive this call's use of them.
  std::map<std::string, const rc::RelayClient*> by_key;
  for (const auto& [base, client] : clients) by_key[cache_key(base, client)] = &client;

  std::vector<uint64_t> terms;
  // Runs parallel to `stale`: answer i belongs to key i, so both must be filled together.
  std::vector<std::string> stale_keys;
  std::vector<const rc::RelayClient*> stale;
  for (const auto& [key, client] : by_key) {
    auto cached = read(db, key, now);
    if (cached.fresh) {
      terms.push_back(cached.term);
    } else {
      stale_keys.push_back(key);
      stale.push_back(client);
    }
  }
  // A relay whose term is not known while others' are, as one cut off whose silence is never
  // cached, costs every send the hedge rather than the whole deadline.
  auto answers = messaging::ask_announced_ttls(stale, std::move(stop), !terms.empty());
  for (size_t i = 0; i < stale.size(); ++i) {
    // Silence and a zero are neither cached nor folded, so the relay is asked again on the next
    // call.
    if (!answers[i] || *answers[i] == 0) continue;
    write(db, stale_keys[i], now, *answers[i]);
    terms.push_back(*answers[i]);
  }
  return uint32_t(messaging::fold_announced_ttl(std::move(terms)));
}

uint32_t for_clients(messenger_store::EncryptedDb& db, const ClientsList& clients,
                     std::stop_token stop) {
  if (clients.empty()) return kMaxTermSecs;
  return for_clients_at(db, clients, messaging::unix_now_secs(), std::move(stop));
}

uint32_t longest_known_term(messenger_store::EncryptedDb& db) {
  auto entries = messenger_store::blobs_with_prefix(db, kKeyPrefix);
  // With the entries unreadable, the longest term is assumed.
  if (!entries) return kMaxTermSecs;
  std::vector<uint64_t> terms;
  for (const auto& [key, value] : *entries) {
    // Freshness is not asked here: any written time reads the term.
    const CachedTerm cached = parse(value, std::numeric_limits<uint64_t>::max());
    if (cached.term > 0) terms.push_back(cached.term);
  }
  return uint32_t(messaging::fold_announced_ttl(std::move(terms)));
}

uint32_t for_base(messenger_store::EncryptedDb& db, std::string_view base,
                  const rc::TransportConfig& transport, std::stop_token stop) {
  ClientsList clients;
  // If no client can be made for the base, the list stays empty and for_clients answers
  // kMaxTermSecs.
  if (auto client = swarm_routing::relay_client(base, transport); client.has_value())
    clients.emplace_back(std::string(base), std::move(*client));
  return for_clients(db, clients, std::move(stop));
}

uint32_t for_relays(messenger_store::EncryptedDb& db, std::span<const rc::RelayClient> relays,
                    std::stop_token stop) {
  ClientsList clients;
  for (const rc::RelayClient& client : relays) clients.emplace_back(client.base(), client);
  return for_clients(db, clients, std::move(stop));
}

uint32_t for_swarm(messenger_store::EncryptedDb& db, std::string_view mailbox,
                   const rc::TransportConfig& transport, std::stop_token stop) {
  return for_relays(db, messaging::swarm_clients_and_keys(db, mailbox, transport).clients,
                    std::move(stop));
}

}  // namespace messenger_app::relay_term_cache
