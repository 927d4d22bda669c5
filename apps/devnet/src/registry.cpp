/*
 * Serves relay descriptors, takes relays' announcements of them and publishes a signed list of the
 * roster's relays. Announcements go into the NetworkState, and signed_relay_list joins the
 * descriptors held there with the final roster. PublishedList keeps one signed copy so that
 * repeated requests get the same bytes and tag, which lets the list route answer 304 to a client
 * that already holds them. The root key signs a delegation to an epoch key made at setup, and that
 * key signs the list.
 */
#include "devnet/registry.h"

#include <ctime>
#include <mutex>
#include <optional>

#include "base/encoding.h"
#include "core_crypto/random.h"
#include "devnet/json_answer.h"
#include "http/server/content_coding.h"
#include "json/codec.h"
#include "messenger_registration/relay_list_tag.h"
#include "messenger_registration/roster.h"
#include "messenger_registration/signed_bytes.h"

namespace devnet {
namespace {

namespace signatures = core_crypto::signatures;
using http::server::Request;
using http::server::Response;
using messenger_registration::relays::SignedRelayListV2;
namespace relays = messenger_registration::relays;

// In seconds, like the clock value passed as `now`: 604800.
constexpr int64_t kListLifetime = 7 * 86400;

struct Announcement {
  static constexpr std::string_view kJsonName = "Announcement";
  SignedRelayDescriptor descriptor;
  template <class V>
  void fields(V& v) {
    v("descriptor", descriptor);
  }
};

// The list as last signed: served byte for byte, and so under one tag, until the relays it
// names change or half its life has gone, as a registry that signs each list once would; its
// compressed form is made once per signing, for the clients that offer to decode it.
class PublishedList {
 public:
  struct Served {
    std::string json;
    std::string tag;
    std::optional<std::string> compressed;
  };

  Served current(const NetworkState& state, const signatures::KeyPair& root,
                 const signatures::KeyPair& epoch_key, int64_t now) {
    // A list is built and signed on each call, before the lock is taken, but used only if the
    // check below calls for it; otherwise the stored one is answered.
    SignedRelayListV2 fresh = signed_relay_list(state, root, epoch_key, now);
    std::lock_guard lock(mutex_);
    // Only the inner list is compared: expiry and delegation times move with `now`, so comparing
    // them too would change the tag from one second to the next. A list signed at 1000000 is
    // replaced from 1302400 on even if its content is the same, so a served list has more than
    // half its lifetime left while the clock does not run back.
    if (!served_ || fresh.list != content_ || now >= signed_at_ + kListLifetime / 2) {
      content_ = fresh.list;
      std::string json = wire_json::to_json(fresh);
      // The tag is taken from the uncompressed JSON, so the plain and the compressed answer share
      // it.
      std::string tag = relays::relay_list_tag(base::as_bytes(json));
      auto compressed = http::server::compressed(json);
      served_ = Served{std::move(json), std::move(tag), std::move(compressed)};
      signed_at_ = now;
    }
    // A copy made under the lock, so the caller may move strings out of it without touching the
    // stored one.
    return *served_;
  }

 private:
  std::mutex mutex_;
  messenger_registration::relays::RelayList content_;  // mutex_
  std::optional<Served> served_;                       // mutex_
  int64_t signed_at_ = 0;                              // mutex_
};

// Called once per registry_routes call, so the epoch key, and with it the list's signature,
// differs between runs.
signatures::KeyPair fresh_key() {
  std::array<uint8_t, 32> seed{};
  core_crypto::random::generate_random_bytes(seed);
  return signatures::KeyPair::from_bytes(seed);
}

}  // namespace

SignedRelayListV2 signed_relay_list(const NetworkState& state, const signatures::KeyPair& root,
                                    const signatures::KeyPair& epoch_key, int64_t now) {
  SignedRelayListV2 list;
  list.list.chain_id = "testnet";
  // Version 0 while no roster is final, then one version per roster epoch, so that each new
  // roster makes a list the relays' mirrors take as newer.
  list.list.version = 0;
  if (auto attested = state.roster(kRosterFinality)) {
    for (const auto& member : attested->roster.members_v1) {
      auto descriptor = state.descriptor_of(base::to_hex(member.relay_id));
      // A roster member whose descriptor is not held is left out, so the list can be shorter than
      // the roster.
      if (!descriptor) continue;
      auto endpoint = descriptor->descriptor.endpoint;
      // The key and placement id in the list come from the descriptor and the roster member,
      // replacing whatever the announced endpoint carried in those fields.
      endpoint.relay_pubkey = descriptor->descriptor.relay_pubkey;
      endpoint.placement_id =
          messenger_registration::roster::trst_leaf_v1(member, attested->roster.genesis);
      list.list.endpoints.push_back(std::move(endpoint));
    }
    list.list.version = attested->roster.attestation.roster_epoch;
  }
  const auto& epoch_public = epoch_key.public_key_bytes();
  list.epoch = 1;
  list.expires_at = now + kListLifetime;
  list.delegation = {base::Bytes(epoch_public.begin(), epoch_public.end()), list.epoch, now - 60,
                     now + kListLifetime, "testnet"};
  // The two signatures form a chain: the root vouches for the epoch key, the epoch key for the
  // list. Each is made under its own purpose constant and after the fields above are set, since
  // the canonical bytes are computed from the object as it stands.
  list.delegation_sig = messenger_registration::sign_bytes(root, signatures::kRelayEpochDelegation,
                                                           list.delegation.canonical_bytes());
  list.list_sig = messenger_registration::sign_bytes(epoch_key, signatures::kRelayListV2,
                                                     list.list_canonical());
  return list;
}

std::shared_ptr<const http::server::Router> registry_routes(NetworkState& state,
                                                            signatures::KeyPair root) {
  auto router = std::make_shared<http::server::Router>();
  NetworkState* s = &state;
  router->route("GET", "/v1/registry/descriptors/{relay_id}",
                http::server::immediate([s](const Request& request) {
                  auto held = s->descriptor_of(std::string(request.param("relay_id").value_or("")));
                  if (!held) return json_answer(404, R"({"error":"unknown relay"})");
                  return json_answer(200, wire_json::to_json(*held));
                }));
  router->route("POST", "/v1/registry/self-register",
                http::server::immediate([s](const Request& request) {
                  auto announcement = wire_json::from_json<Announcement>(request.body);
                  if (!announcement)
                    return json_answer(400, R"({"error":"not a descriptor announcement"})");
                  if (!s->announce(announcement->descriptor))
                    return json_answer(400, R"({"error":"descriptor refused"})");
                  return Response::text(200, "accepted");
                }));
  // First is the root key, second the epoch key. The pair and the published list are shared with
  // the route's handler, so they live as long as it does and persist from one request to the next.
  auto keys = std::make_shared<std::pair<signatures::KeyPair, signatures::KeyPair>>(std::move(root),
                                                                                    fresh_key());
  auto published = std::make_shared<PublishedList>();
  router->route("GET", "/v1/registry/relay-list",
                http::server::immediate([s, keys, published](const Request& request) {
                  auto list = published->current(*s, keys->first, keys->second,
                                                 static_cast<int64_t>(std::time(nullptr)));
                  auto held = request.header(relays::kIfNoneMatchHeader);
                  // The answer starts as "not modified" and becomes a 200 with a body only when
                  // the client sent no tag or its header does not name the current one.
                  Response answer = Response::empty(304);
                  if (!held || !relays::names_tag(*held, list.tag)) {
                    const bool compress =
                        list.compressed &&
                        http::server::accepts_coding(request, http::server::kCompressedCoding);
                    answer = compress ? http::server::with_compressed_body(
                                            json_answer(200, ""), std::move(*list.compressed))
                                      : json_answer(200, std::move(list.json));
                  }
                  // Added last so that the 304 and both forms of the 200 carry it; the moves above
                  // take the bodies out of `list` but leave its tag intact.
                  answer.headers.push_back({std::string(relays::kEntityTagHeader), list.tag});
                  return answer;
                }));
  return router;
}

}  // namespace devnet
