// What a relay is, before anyone trusts it with data: its capabilities and keys, its storage
// and transport safety settings, its signed descriptors and the relay list it mirrors.
#include <mutex>

#include "http/server/content_coding.h"
#include "messenger_registration/relay_list_tag.h"
#include "messenger_relay_protocol/service.h"
#include "messenger_relay_server/counters.h"
#include "messenger_relay_server/env.h"
#include "messenger_relay_server/membership.h"
#include "messenger_relay_server/object_routes.h"
#include "messenger_relay_server/relay_error.h"

namespace messenger_relay_server {

namespace {

using http::server::Request;
using http::server::Response;
namespace relays = messenger_registration::relays;

// Both relay_info and relay_attest report this, so the two answers cannot disagree.
constexpr uint16_t kProtocolVersion = 3;
// 20 * 1024 * 1024 bytes.
constexpr uint64_t kDefaultMaxBlobBytes = 20971520;
// Sent in two cases: when no descriptor source is set, and when the published list comes out
// empty.
constexpr const char* kNoDescriptors = "no descriptors on this relay yet";

// An unset variable and one that parse_decimal rejects both give the default, so the caller gets a
// number in every case.
uint64_t max_blob_bytes() {
  auto value = env_text("TAVRIN_RELAY_MAX_BLOB");
  if (!value) return kDefaultMaxBlobBytes;
  return parse_decimal(*value).value_or(kDefaultMaxBlobBytes);
}

Response relay_info(const RelayServices& services, RelayStore& store) {
  const auto& limits = store.limits();
  messenger_relay_protocol::RelayInfo info;
  info.protocol_version = kProtocolVersion;
  info.mode = store.mode();
  info.max_envelope_bytes = limits.max_envelope_bytes;
  info.message_ttl_secs = limits.message_ttl_secs;
  info.padding_supported = false;
  info.messages = true;
  info.blobs = env_flag("TAVRIN_RELAY_BLOBS");
  // With blobs off the limit is 0, so a client does not read a usable size for a service that is
  // not offered.
  info.max_blob_bytes = info.blobs ? max_blob_bytes() : 0;
  info.max_attachment_bytes = limits.max_attachment_bytes;
  info.official = env_flag("TAVRIN_RELAY_OFFICIAL");
  info.operator_label = env_nonempty("TAVRIN_RELAY_OPERATOR");
  // The key source may be unset, and a set one may still yield no key; in both cases the field
  // keeps its default and the rest of the answer goes out. The identity key below is handled the
  // same way.
  if (services.keys.onion_public) {
    if (auto onion = services.keys.onion_public(store)) info.onion_pubkey = hex_lower(*onion);
  }
  if (services.keys.identity) {
    if (auto identity = services.keys.identity(store)) {
      info.relay_pubkey = hex_lower(identity->public_key_bytes());
    }
  }
  return json_answer(wire_json::to_json(info));
}

Response relay_attest(const RelayServices& services, RelayStore& store) {
  const auto& limits = store.limits();
  messenger_relay_protocol::RelayAttestation attestation;
  attestation.protocol_version = kProtocolVersion;
  attestation.sqlcipher = store.at_rest_encrypted();
  attestation.db_cap_bytes = limits.max_db_bytes;
  attestation.pending_cap = limits.max_pending_envelopes;
  attestation.max_mailboxes = limits.max_mailboxes;
  attestation.message_ttl_secs = limits.message_ttl_secs;
  attestation.tls = env_text("TAVRIN_RELAY_TLS") != std::optional<std::string>("0");
  attestation.loopback_only = attest_loopback_only(services.listen_addr);
  return json_answer(wire_json::to_json(attestation));
}

// The anchored descriptor, else the latest; "of=latest" asks for the latest only.
base::Result<std::string, std::string> own_descriptor(const DescriptorSource& source,
                                                      RelayStore& store,
                                                      const core_crypto::signatures::KeyPair& key,
                                                      bool latest_only) {
  // A failed anchored lookup is not reported: it falls through to the latest, whose error is the
  // one the caller sees.
  if (!latest_only) {
    if (auto anchored = source.anchored(store, key)) return std::move(*anchored);
  }
  return source.latest(store, key);
}

Response relay_descriptor(const RelayServices& services, RelayStore& store,
                          const Request& request) {
  // The key comes first because both the anchored and the latest descriptor are asked for with it.
  auto key = services.keys.identity ? services.keys.identity(store) : std::nullopt;
  if (!key) return Response::text(503, "relay identity key unavailable");
  if (!services.descriptors) {
    return Response::text(503, "descriptor unavailable: relay descriptors are not built here");
  }
  // The whole query is compared, not parsed: "?of=latest" asks for the latest only, while
  // "?of=latest&x=1" is treated like no query and tries the anchored one first.
  auto mark = request.target.find('?');
  bool latest_only = mark != std::string::npos && request.target.substr(mark + 1) == "of=latest";
  auto descriptor = own_descriptor(*services.descriptors, store, *key, latest_only);
  if (!descriptor) return Response::text(503, "descriptor unavailable: " + descriptor.error());
  return json_answer(std::move(*descriptor));
}

// The own descriptor, anchored or else the latest; building the latest may write the store, so
// this runs as the writer's job. Nothing when the relay holds no key or none could be made.
std::optional<std::string> own_roster_descriptor(const RelayServices& services, RelayStore& store) {
  auto key = services.keys.identity ? services.keys.identity(store) : std::nullopt;
  if (!key) return std::nullopt;
  // Dereferences the descriptor source without a test; roster_descriptors_route has already
  // answered 503 when there is none, and a new caller must check the same.
  auto descriptor = own_descriptor(*services.descriptors, store, *key, false);
  if (!descriptor) return std::nullopt;
  return std::move(*descriptor);
}

// The peers' descriptors, read from the descriptor cache's own reader: a big roster must not
// keep the mail's writer, which every enqueue waits on, busy while it is read.
Response roster_descriptors_answer(const RelayServices& services, SharedStore& shared,
                                   std::optional<std::string> own) {
  uint64_t height = counters().tip_height.load();
  std::optional<uint32_t> tip;
  // The tip is passed on only if it is at least 1 and fits 32 bits. A height of 0 counts as
  // unknown, and without the upper bound 4294967296 would narrow to 0.
  if (height >= 1 && height <= UINT32_MAX) tip = static_cast<uint32_t>(height);
  auto list = shared.cache_read([&](RelayStore& cache) {
    return services.descriptors->published(std::move(own), cache, tip);
  });
  if (list.empty()) return Response::text(503, kNoDescriptors);
  // The entries are JSON texts already, so they are joined as they are: a and b give [a,b].
  // Encoding them as strings would quote them a second time.
  std::string body = "[";
  for (size_t i = 0; i < list.size(); ++i) {
    if (i) body += ',';
    body += list[i];
  }
  body += ']';
  return json_answer(std::move(body));
}

// The own descriptor on the writer, then, once its job committed, the cache beside the writer.
http::server::Handler roster_descriptors_route(const RelayState& state) {
  return [store = state.store, services = state.services](Request, http::server::Responder reply) {
    if (!services->descriptors) return std::move(reply).send(Response::text(503, kNoDescriptors));
    // The callbacks below carry this bare pointer, so the store has to outlive them; the services
    // travel as a shared pointer.
    SharedStore* shared = store.get();
    // Takes three callables: the job that runs on the writer, the test that decides whether its
    // writes are kept, and the completion that receives the job's result.
    shared->write(
        [services](RelayStore& locked) { return own_roster_descriptor(*services, locked); },
        // What a failed build wrote halfway is not kept.
        [](const std::optional<std::string>& own) { return own.has_value(); },
        [shared, services, reply = std::move(reply)](std::optional<std::optional<std::string>> own,
                                                     RelayError lost) mutable {
          // The outer optional is empty when the job's result was lost, and then `lost` decides
          // the answer. An empty inner one only means there is no own descriptor; the peers'
          // descriptors are still served.
          if (!own) return send_committed(std::move(reply), std::nullopt, lost);
          shared->beside([shared, services, own = std::move(*own),
                          reply = std::move(reply)]() mutable {
            std::move(reply).send(roster_descriptors_answer(*services, *shared, std::move(own)));
          });
        });
  };
}

// Stands in for the decision when no relay_list service is set, so registry_relay_list refuses
// through its usual path, without touching a counter.
RelayListDecision no_list_held() {
  RelayListDecision decision;
  decision.refusal = RelayListDecision::Refusal::NoList;
  decision.reason = "no relay list held yet";
  return decision;
}

// The list's bytes compressed once per list: every client that offers to decode the list costs
// the compression of the first one, not its own.
class CompressedList {
 public:
  // Only the newest list is kept, and a different tag replaces it. The compression runs outside
  // the lock, so requests that find their tag are not held up by it; the price is that two
  // simultaneous first requests may both compress. The result is returned as a copy because
  // another thread may replace the member once the lock is released. Nothing is returned when
  // compression fails, and list_answer then sends the plain list.
  std::optional<std::string> of(const std::string& tag, std::string_view list) {
    {
      std::lock_guard lock(mutex_);
      if (tag_ == tag) return compressed_;
    }
    auto compressed = http::server::compressed(list);
    if (!compressed) return std::nullopt;
    std::lock_guard lock(mutex_);
    tag_ = tag;
    compressed_ = std::move(*compressed);
    return compressed_;
  }

 private:
  std::mutex mutex_;
  std::string tag_;         // mutex_
  std::string compressed_;  // mutex_
};

Response list_answer(const Request& request, const std::string& tag, std::string list) {
  // Shared by all requests and never deleted, so no destructor at process exit can pull it away
  // from a handler that is still running.
  static CompressedList* compressed_lists = new CompressedList;
  if (http::server::accepts_coding(request, http::server::kCompressedCoding)) {
    if (auto compressed = compressed_lists->of(tag, list)) {
      // The empty JSON answer supplies the response that the compressed bytes are then put into.
      return http::server::with_compressed_body(json_answer(std::string()), std::move(*compressed));
    }
  }
  return json_answer(std::move(list));
}

Response registry_relay_list(const RelayServices& services, RelayStore& store,
                             const Request& request) {
  std::optional<int64_t> window;
  // A value of 0 or less means no window is known, and the decision is made without one.
  if (int64_t until = counters().list_window_until.load(); until > 0) window = until;
  std::optional<uint64_t> tip;
  // A separate flag says whether the height is known, so a known height of 0 is passed on here,
  // unlike in roster_descriptors_answer.
  if (counters().tip_known.load() == 1) tip = counters().tip_height.load();
  auto decision =
      services.relay_list ? services.relay_list(store, now_secs(), window, tip) : no_list_held();
  if (decision.list) {
    // A client that holds these very bytes learns so without the body.
    std::string tag = relays::relay_list_tag(base::as_bytes(*decision.list));
    auto held = request.header(relays::kIfNoneMatchHeader);
    Response answer = held && relays::names_tag(*held, tag)
                          ? Response::empty(304)
                          : list_answer(request, tag, std::move(*decision.list));
    // Added to the 304 as well as to the full answer. The tag is moved here, so nothing below may
    // read it.
    answer.headers.push_back({std::string(relays::kEntityTagHeader), std::move(tag)});
    if (decision.state) answer.headers.push_back({"x-tavrin-relay-list-state", *decision.state});
    return answer;
  }
  using Refusal = RelayListDecision::Refusal;
  // Only the refusals that depend on time are counted. With no default label, a compiler that
  // warns about unhandled enumerators can point out a newly added refusal.
  switch (decision.refusal) {
    case Refusal::WindowClosed:
      counters().list_window_closed_refusals.fetch_add(1);
      break;
    case Refusal::Expired:
      counters().list_expired_refusals.fetch_add(1);
      break;
    case Refusal::NotYetValid:
      counters().list_not_yet_valid_refusals.fetch_add(1);
      break;
    case Refusal::NoList:
    case Refusal::Unreadable:
    case Refusal::NoEndpoints:
      break;
  }
  return Response::text(503, std::move(decision.reason));
}

// Binds a handler of (services, store[, request]) to the store's writer.
template <class F>
http::server::Handler with_services(const RelayState& state, F handler) {
  return on_store(state.store, [services = state.services, handler](SharedStore&, RelayStore& store,
                                                                    const Request& request) {
    // Picks the call by the handler's signature at compile time: relay_info takes no request,
    // relay_descriptor does.
    if constexpr (std::is_invocable_v<F, const RelayServices&, RelayStore&, const Request&>) {
      return handler(*services, store, request);
    } else {
      return handler(*services, store);
    }
  });
}

}  // namespace

bool attest_loopback_only(std::string_view listen_addr) {
  if (!listen_addr.empty()) return membership::addr_is_loopback(listen_addr);
  return membership::addr_is_loopback(env_text("TAVRIN_RELAY_ADDR").value_or("127.0.0.1:8090"));
}

void add_info_routes(http::server::Router& router, const RelayState& state) {
  router.route("GET", "/v1/relay/info", with_services(state, relay_info))
      .route("GET", "/v1/relay/descriptor", with_services(state, relay_descriptor))
      .route("GET", "/v1/registry/relay-list", with_services(state, registry_relay_list))
      .route("GET", "/v1/roster/descriptors", roster_descriptors_route(state))
      .route("GET", "/v1/relay/attest", with_services(state, relay_attest));
}

}  // namespace messenger_relay_server
