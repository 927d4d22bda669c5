// The core's own relays (their clients, the swarms, relay lists and pins, the coordination of the
// relay-list syncs, the self-hosted and the personal relay, the send path, the anti-spam tokens,
// the stake journal): each operation is the core's function of the same name.
#include <utility>

#include "base/canonical.h"
#include "core_crypto/random.h"
#include "core_crypto/signatures.h"
#include "json/codec.h"
#include "messenger_app/core/families.h"
#include "messenger_app/core/sends.h"
#include "messenger_app/delivery/anti_spam.h"
#include "messenger_app/delivery/personal_relay_invite.h"
#include "messenger_app/messaging/blinding_key.h"
#include "messenger_app/registration/identity_root.h"
#include "messenger_app/relay_bootstrap/self_host_relay.h"
#include "messenger_app/relay_bootstrap/send_path.h"
#include "messenger_app/relay_coordinator/connection_status.h"
#include "messenger_app/relay_coordinator/diagnostic_probe.h"
#include "messenger_app/relay_coordinator/diagnostics.h"
#include "messenger_app/relay_coordinator/relay_list_ingest.h"
#include "messenger_app/relay_wizard/stake_journal.h"
#include "messenger_app/swarm_routing/pin_book.h"
#include "messenger_app/swarm_routing/relay_clients.h"
#include "messenger_app/swarm_routing/relay_list_store.h"
#include "messenger_app/swarm_routing/swarm_resolution.h"
#include "messenger_app/swarm_routing/swarm_sources.h"
#include "messenger_registration/token_issue.h"
#include "messenger_relay_client/base_address.h"
#include "messenger_relay_client/tls_ca_file.h"
#include "messenger_relay_protocol/tokens.h"
#include "messenger_store/account_keys.h"
#include "messenger_store/kv.h"
#include "messenger_store/store_error.h"
#include "messenger_tokens/client.h"
#include "relay_records.h"
#include "relay_requests.h"

namespace messenger_app::face {
namespace {

using messenger_store::EncryptedDb;

// When a relay-list sync last ran: 8 bytes, big-endian Unix seconds.
constexpr std::string_view kListSyncedAtKey = "lan_last_sync_at_v1";

// The journal's states are the face's words for them.
static_assert(kSubmitting == relay_wizard::kSubmitting && kAccepted == relay_wizard::kAccepted &&
              kRefused == relay_wizard::kRefused && kUnanswered == relay_wizard::kUnanswered &&
              kReleased == relay_wizard::kReleased);

// The pool's and the journal's records across the face, field by field.
anti_spam::TokenTriple relays_record(const TokenTriple& token) {
  // The nonce, randomizer and signature are copied, since the caller's span of tokens is read-only
  // and stays its own. Designated initializers name the fields, so two fields of the same type
  // cannot be swapped by position.
  return {.nonce = token.nonce, .randomizer = token.randomizer, .sig = token.sig};
}
// A journal entry moved between the face's record and the journal's, which hold the same fields.
template <class To, class From>
To stake_submission_as(From entry) {
  // Serves both directions, so the two records must keep the same field names and the same
  // declaration order, which designated initializers require. A field added to both records has to
  // be named here too; otherwise it arrives on the other side with its default value. Only
  // signed_at is copied plainly, the rest is moved out of the by-value entry.
  return {.operation = std::move(entry.operation),
          .route = std::move(entry.route),
          .gateway = std::move(entry.gateway),
          .txids = std::move(entry.txids),
          .raw_hexes = std::move(entry.raw_hexes),
          .state = std::move(entry.state),
          .detail = std::move(entry.detail),
          .relay_id = std::move(entry.relay_id),
          .spent = std::move(entry.spent),
          .signed_at = entry.signed_at};
}
// The overloads of relays_record are chosen by argument type: the face's submission becomes the
// journal's here, and the next overload goes back. Taking the entry by value lets a caller move it
// in and spares copies of its strings and lists.
relay_wizard::StakeSubmission relays_record(StakeSubmission entry) {
  return stake_submission_as<relay_wizard::StakeSubmission>(std::move(entry));
}
StakeSubmission relays_record(relay_wizard::StakeSubmission entry) {
  return stake_submission_as<StakeSubmission>(std::move(entry));
}

// The coordination's records across the face: its enumerations hold the face's values in the
// same order, its settings and status the same fields.
static_assert(uint8_t(RegistryListRefusal::NotStored) ==
                  uint8_t(relay_coordinator::RegistryListRefusal::NotStored) &&
              uint8_t(SwarmSource::RegistryWord) ==
                  uint8_t(relay_coordinator::SwarmSource::RegistryWord) &&
              uint8_t(ConnectionState::RegistryListRefused) ==
                  uint8_t(relay_coordinator::ConnectionState::RegistryListRefused));
// A settings record left at its defaults must mean the same network on both sides, or a caller
// that never sets the field would ask for one network and be served another. A change to either
// default stops the build here.
static_assert(RelaySettings{}.network == relay_coordinator::RelaySettings{}.network);

// Converts in one direction only, as settings are given by the face's callers and read by the
// coordination. The copy leaves the caller's settings untouched for further calls.
relay_coordinator::RelaySettings relays_record(const RelaySettings& settings) {
  return {.registry_url = settings.registry_url,
          .network = settings.network,
          .relays = settings.relays,
          .use_cached_list = settings.use_cached_list,
          .use_onion = settings.use_onion};
}

// Used in both directions: connection_status brings the core's status out, and diagnostics takes
// the face's status back in. The enumeration types are therefore read from To's own members
// instead of being named, and each cast keeps the numeric value, which is why the enumerations
// must agree in order.
template <class To, class From>
To connection_status_as(const From& status) {
  using Refusal = typename decltype(To::registry_refusal)::value_type;
  // An absent refusal has to stay absent. The optional is tested before its value is cast, so a
  // status without a refusal never turns into the enumeration's first value.
  return {.list_epoch = status.list_epoch,
          .list_expires_at = status.list_expires_at,
          .list_version = status.list_version,
          .reachable_relays = status.reachable_relays,
          .total_relays = status.total_relays,
          .list_expired = status.list_expired,
          .source = decltype(To::source)(status.source),
          .state = decltype(To::state)(status.state),
          .registry_refusal = status.registry_refusal
                                  ? std::optional(Refusal(*status.registry_refusal))
                                  : std::nullopt,
          .last_sync = decltype(To::last_sync)(status.last_sync)};
}

// Takes the record by value so that the labels, fingerprints and error counts are moved and not
// copied. The state and the last outcome cross by numeric value, as in the status record.
Diagnostics relays_record(relay_coordinator::Diagnostics diagnostics) {
  return {.app_version = std::move(diagnostics.app_version),
          .state = ConnectionState(diagnostics.state),
          .list_epoch = diagnostics.list_epoch,
          .list_version = diagnostics.list_version,
          .list_expires_at = diagnostics.list_expires_at,
          .relay_labels = std::move(diagnostics.relay_labels),
          .relay_fingerprints = std::move(diagnostics.relay_fingerprints),
          .reachable_relays = diagnostics.reachable_relays,
          .total_relays = diagnostics.total_relays,
          .last_sync = face_outcome(diagnostics.last_sync),
          .error_counts = std::move(diagnostics.error_counts)};
}

// The path's shape as the routing found it, and whether the pin rules let a message go that way.
SendPath relays_record(const relay_bootstrap::SendPath& path) {
  using Core = relay_bootstrap::SendPath;
  // NoRelay is the starting value and also the answer for a path that matches none of the
  // alternatives tested below. A new alternative in the core's path would thus show as NoRelay
  // until it gets a branch here. The can_send verdict is taken over separately and does not depend
  // on the shape.
  SendPath out{SendPath::NoRelay{}, path.can_send()};
  if (const auto* swarm = std::get_if<Core::Swarm>(&path.value))
    out.value = SendPath::Swarm{swarm->reachable};
  else if (const auto* self_host = std::get_if<Core::SelfHost>(&path.value))
    out.value = SendPath::SelfHost{self_host->base};
  else if (std::holds_alternative<Core::ListUnavailable>(path.value))
    out.value = SendPath::ListUnavailable{};
  return out;
}

// The relays' store work failing: the store's (or the reader's) words, or a messaging error's,
// whose Crypto is the refusal the operation names.
Error relays_store_error(std::string words) { return {NetworkError::Store, std::move(words)}; }
// Builds the error mapper for one operation. With NotARootKey, as pin_root_pubkey passes it, a
// Crypto error becomes NotARootKey and any other kind becomes Store. Operations that have no
// refusal of their own pass Store, so both cases end in the same error and only the words differ.
auto relays_error_or(NetworkError refusal) {
  return [refusal](const messaging::MessagingError& error) {
    return Error{
        error.kind == messaging::MessagingError::Kind::Crypto ? refusal : NetworkError::Store,
        messaging::debug(error)};
  };
}

// A token that did not check, in the token's words.
Error token_refused(const messenger_tokens::TokenError& error) {
  return {NetworkError::Refused, messenger_tokens::debug(error)};
}

// One relay's token issue for one proven identity. It owns its proof and its route, so it needs no
// profile once built, and a later change to the profile's settings does not alter where it asks.
class CoreTokenIssue final : public TokenIssue {
 public:
  CoreTokenIssue(registration::ProofInputs proof, RelayTarget route)
      : proof_(std::move(proof)), route_(std::move(route)) {}

  const std::string& relay() const override { return route_.relay; }
  // Uses one client and one issuer key for the whole batch, so every token in it is blinded and
  // finalized against the same key. The first failure ends the call with that error, and tokens
  // already made in the batch are dropped with it. A count of 0 still fetches the key and then
  // returns an empty batch.
  base::Result<std::vector<TokenTriple>, Error> issue_tokens(uint64_t count) override {
    auto relay = swarm_routing::relay_client(route_.relay, core_transport(route_.transport));
    if (!relay) return base::fail(relay_refused(relay.error()));
    // The key is fetched before any token is begun, because blinding needs it. A failure here is
    // reported as the relay's failure and not as a refused token.
    const base::Bytes issuer_der = TRY(with_face_error(relay->fetch_token_pubkey(), relay_failed));
    std::vector<TokenTriple> batch;
    batch.reserve(count);
    for (uint64_t i = 0; i < count; ++i) batch.push_back(TRY(issue_one(*relay, issuer_der)));
    return batch;
  }

 private:
  static constexpr size_t kTokenMessageBytes = 32;

  // Makes one token by a blind signature: a fresh message is blinded, the relay signs the blinded
  // form, and finalize turns that answer into a token under the issuer's key. The relay is sent
  // the blinded message, never the message itself.
  base::Result<TokenTriple, Error> issue_one(const messenger_relay_client::RelayClient& relay,
                                             base::ByteView issuer_der) const {
    // The buffer gets its full size of 32 bytes first, because the generator fills the bytes it is
    // given. Each token needs a new message; repeating one would tie two tokens together.
    base::Bytes message(kTokenMessageBytes);
    core_crypto::random::generate_random_bytes(message);
    auto blinded = messenger_tokens::blind(issuer_der, message);
    if (!blinded) return base::fail(token_refused(blinded.error()));

    messenger_relay_protocol::IssueTokenRequest ask;
    // Copied, not moved: finalize below still needs the whole blinding result, this field
    // included.
    ask.blind_msg = blinded->blinded_message;
    ask.txid = proof_.registration_txid;
    ask.identity_pubkey.assign(proof_.identity_public_key.begin(),
                               proof_.identity_public_key.end());
    ask.salt = proof_.salt;
    ask.layer_id = proof_.layer_id();
    // The identity signs the blinded message, so this must come after blind_msg is set. The
    // signature then covers exactly the bytes that go out in the request.
    ask.sig = messenger_registration::record::sign_token_issue(proof_.identity, ask.blind_msg);
    auto signature = TRY(with_face_error(relay.issue_token(ask), relay_failed));

    // The blinding result is given up here, as one blinding belongs to one token. An answer that
    // does not finalize under the issuer's key is reported as a refusal, in contrast to a request
    // that failed, which was returned above.
    auto token = messenger_tokens::finalize(issuer_der, signature, std::move(blinded).value());
    if (!token) return base::fail(token_refused(token.error()));
    TokenTriple triple{std::move(token->nonce), std::nullopt, std::move(token->sig)};
    // A token may come without a randomizer, and that absence is kept. An empty value in its place
    // would be a different token to whoever checks it.
    if (token->randomizer)
      triple.randomizer.emplace(token->randomizer->begin(), token->randomizer->end());
    return triple;
  }

  registration::ProofInputs proof_;
  RelayTarget route_;
};

// The relay the user hosts is on this machine and reached directly.
template <class Request>
auto asked_hosted(std::string_view base, Request request) {
  // No profile and no proxy setting is consulted: the transport is direct whatever the account
  // uses elsewhere. Only relays on this machine may therefore be asked through this helper.
  return asked(base, messenger_relay_client::TransportConfig::direct(), std::move(request));
}

// The pin refusals hold the face's values in the same order.
static_assert(
    std::variant_size_v<messenger_relay_client::RelayTlsPinRefused> == 4 &&
    std::is_same_v<std::variant_alternative_t<3, messenger_relay_client::RelayTlsPinRefused>,
                   messenger_relay_client::PinRefusedUnproven>);
TlsPinRefusal relays_record(const messenger_relay_client::RelayTlsPinRefused& refusal) {
  // The position of the held alternative is the face's value: index 3, PinRefusedUnproven, becomes
  // the enumeration value 3. Adding or moving an alternative needs the same change in the face's
  // enumeration; the check above stops the build when the count or the last alternative changes.
  return TlsPinRefusal(refusal.index());
}

// The relays of a swarm, each reached through `transport` under the pin rules.
relay_coordinator::ProbeSwarm probe_swarm(std::span<const std::string> bases,
                                          const TransportConfig& transport) {
  // The bases are copied and the transport is converted once into the lambda's own capture, so the
  // probe swarm does not depend on the caller's span or transport staying alive. A client is built
  // only when the probe asks for a base, and a refusal reaches the probe as the result of that
  // call.
  return {{bases.begin(), bases.end()},
          [transport = core_transport(transport)](std::string_view base) {
            return swarm_routing::relay_client(base, transport);
          }};
}

// Holds no fields. What lasts between calls lives in the profile's database or in the modules
// called, so one object can serve every profile. The routing methods hand *this to the free
// functions at the end of the file, which call back through the Relays interface.
class CoreRelays final : public Relays {
 public:
  BaseAddress base_address(std::string_view base) override {
    return {.host = messenger_relay_client::base_host(base),
            .loopback = messenger_relay_client::base_is_loopback(base),
            .onion = messenger_relay_client::base_is_onion(base)};
  }
  std::string relay_base(std::string_view typed) override {
    return messenger_relay_client::normalize_relay_url(typed);
  }
  void use_tls_ca_file(std::string path) override {
    messenger_relay_client::set_tls_ca_file(std::move(path));
  }
  // Answers from the pin and proxy rules alone: the client is built, checked for success and
  // thrown away without asking the relay anything here. True therefore does not mean that the
  // relay is online.
  bool admits_relay(std::string_view base, const TransportConfig& transport) override {
    return swarm_routing::relay_client(base, core_transport(transport)).has_value();
  }
  // Has three results: no client, a client whose relay gave no information, or an online relay
  // with its limits. In the first two, online and the relay's details keep their defaults, and
  // tls_pin is set only when a pin was the reason, so a plain outage can be told from a pin
  // refusal.
  RelayProbe probe_relay(std::string_view base, const TransportConfig& transport) override {
    RelayProbe seen;
    auto client = swarm_routing::relay_client(base, core_transport(transport));
    if (!client) {
      // The refusal's reason is a variant, and only its pin case is carried over. A relay refused
      // for another reason, such as the proxy rules, comes back offline with no pin refusal.
      if (const auto* pin =
              std::get_if<messenger_relay_client::RelayTlsPinRefused>(&client.error().reason))
        seen.tls_pin = relays_record(*pin);
      return seen;
    }
    auto info = client->relay_info();
    if (!info) {
      // A refused pin shows only once the handshake ran.
      if (auto refusal = client->tls_pin_refusal()) seen.tls_pin = relays_record(*refusal);
      return seen;
    }
    seen.online = true;
    seen.blobs = info->blobs;
    seen.official = info->official;
    seen.max_attachment_bytes = info->max_attachment_bytes;
    return seen;
  }
  // Asks the relays one after another, so the time taken grows with the pool. A relay without a
  // client, without an answer or with an answer outside 200 to 299 is left out without a reason:
  // 204 counts as healthy, 301 and 503 do not. Being a set, the result drops duplicates and the
  // pool's order.
  std::set<std::string> healthy_relays(std::span<const std::string> pool,
                                       const TransportConfig& transport,
                                       std::stop_token stop) override {
    std::set<std::string> healthy;
    for (const std::string& base : pool) {
      auto client = swarm_routing::relay_client(base, core_transport(transport));
      if (!client) continue;
      auto answer = client->send(messenger_relay_client::RelayRequest::get("/health"), stop);
      // The answer is tested first, because a failed request has no status to read.
      if (answer && answer->status() >= 200 && answer->status() <= 299) healthy.insert(base);
    }
    return healthy;
  }

  std::optional<ProbeSent> send_diagnostic_probe(std::span<const std::string> bases,
                                                 const TransportConfig& transport,
                                                 std::string_view mailbox,
                                                 std::string_view text) override {
    auto sent = relay_coordinator::send_probe(probe_swarm(bases, transport), mailbox, text);
    if (!sent) return std::nullopt;
    return ProbeSent{.fingerprint = std::move(sent->fingerprint), .via = std::move(sent->via)};
  }
  // The fingerprints are asked for with the mailbox's owner token. The stored token goes before
  // the caller's owner text, whose bytes are used when nothing is stored, when the stored value is
  // empty or when the read fails.
  std::vector<std::string> diagnostic_probe_fingerprints(Profile& profile,
                                                         std::span<const std::string> bases,
                                                         const TransportConfig& transport,
                                                         std::string_view mailbox,
                                                         std::string_view owner) override {
    auto stored = mailbox_owner_token(profile);
    // Two layers are checked and then removed: the outer one is the store read, the inner one
    // whether a token is held. Testing only the outer one would dereference an empty optional for
    // a profile without a token.
    base::Bytes token = stored && *stored ? std::move(**stored) : base::to_bytes(owner);
    return relay_coordinator::probe_fingerprints(probe_swarm(bases, transport), mailbox,
                                                 std::move(token));
  }
  // Sends nothing and reads no profile: it returns the wire JSON that the probe request would have
  // for these inputs.
  std::string diagnostic_probe_request(std::string_view mailbox, std::string_view text,
                                       uint8_t filler) override {
    return wire_json::to_json(relay_coordinator::probe_request(mailbox, text, filler));
  }

  base::Result<void, Error> store_cloud_backup(std::string_view base,
                                               const TransportConfig& transport,
                                               std::string_view id,
                                               base::Bytes container) override {
    // The container can be moved out of the capture because asked runs the request at most once,
    // and not at all when no client is allowed. A retry added inside asked would find it already
    // moved from.
    return asked(base, core_transport(transport), [&](const auto& client) {
      return client.store_cloud_backup(id, std::move(container));
    });
  }
  base::Result<std::optional<base::Bytes>, Error> fetch_cloud_backup(
      std::string_view base, const TransportConfig& transport, std::string_view id) override {
    return asked(base, core_transport(transport),
                 [&](const auto& client) { return client.fetch_cloud_backup(id); });
  }

  base::Result<void, Error> add_hosted_relay_invite(std::string_view base,
                                                    const base::SecretBytes& admin_token,
                                                    std::string_view invite) override {
    // The secret is passed as a view of its bytes, so no plain string copy of it is made here. The
    // view is good only while admin_token lives, which the call outlasts in no case.
    return asked_hosted(base, [&](const auto& client) {
      return client.admin_add_invite(base::as_text(admin_token.view()), invite);
    });
  }
  base::Result<std::vector<std::string>, Error> hosted_relay_invites(
      std::string_view base, const base::SecretBytes& admin_token) override {
    return asked_hosted(base, [&](const auto& client) {
      return client.admin_list_invites(base::as_text(admin_token.view()));
    });
  }
  base::Result<void, Error> remove_hosted_relay_invite(std::string_view base,
                                                       const base::SecretBytes& admin_token,
                                                       std::string_view invite) override {
    return asked_hosted(base, [&](const auto& client) {
      return client.admin_remove_invite(base::as_text(admin_token.view()), invite);
    });
  }

  // An unknown swarm and an empty one stay apart in this result. reachable_over treats them alike,
  // as neither offers a base to use.
  std::optional<std::vector<std::string>> swarm_bases(Profile& profile, std::string_view mailbox,
                                                      bool onion) override {
    return swarm_routing::swarm_bases(db_of(profile), mailbox, onion);
  }
  std::vector<std::pair<std::string, std::string>> swarm_labeled(Profile& profile,
                                                                 std::string_view mailbox,
                                                                 bool onion) override {
    return swarm_routing::swarm_labeled(db_of(profile), mailbox, onion);
  }
  std::optional<std::string> self_host_relay_in_use(Profile& profile, std::string_view mailbox,
                                                    bool onion, int64_t now) override {
    return swarm_routing::self_host_relay_in_use(db_of(profile), mailbox, onion, now);
  }
  std::vector<std::string> relay_list_bridges(Profile& profile) override {
    return swarm_routing::relay_list_bridges(db_of(profile));
  }
  bool has_onion_endpoint(Profile& profile) override {
    return swarm_routing::has_onion_endpoint(db_of(profile));
  }
  // Gives the transport that the account's settings alone decide, with no onion proxy at hand.
  // Without an enforced room, the account goes directly unless its settings ask for a proxy in
  // some form; settings that cannot be had also mean direct.
  TransportConfig profile_transport(Profile& profile) override {
    // An onion-only account never goes out directly, whoever asks: without the program's onion
    // proxy, which only its route is given, none of its requests reaches anything.
    if (core_profiles().enforced_room(profile))
      return TransportConfig{.use_proxy = true, .proxy_required = true, .onion_only = true};
    auto settings = core_network().route_settings(profile);
    // Either flag is enough to leave the direct route. Settings with use_proxy set and
    // proxy_required clear, or the reverse, both come out with both flags set below.
    if (!settings || (!settings->use_proxy && !settings->proxy_required))
      return TransportConfig::direct();
    TransportConfig proxied;
    // A missing or blank address leaves proxy_url at its default while the proxy stays required.
    // The blank text must not be copied over it.
    if (settings->socks5_url && !base::blank(*settings->socks5_url))
      proxied.proxy_url = settings->socks5_url;
    proxied.use_proxy = true;
    proxied.proxy_required = true;
    return proxied;
  }
  RelayTarget relay_route(Profile& profile, const std::optional<OnionProxy>& onion_proxy) override {
    return relay_route_over(*this, profile, onion_proxy);
  }
  std::optional<RelayTarget> reachable_route(Profile& profile,
                                             const std::optional<OnionProxy>& onion_proxy,
                                             std::string_view mailbox) override {
    return reachable_over(*this, profile, relay_route(profile, onion_proxy), mailbox);
  }
  RelayTarget own_route(Profile& profile, const std::optional<OnionProxy>& onion_proxy) override {
    return own_route_over(*this, profile, onion_proxy);
  }
  bool own_jobs_routed(Profile& profile, const std::optional<OnionProxy>& onion_proxy) override {
    return own_jobs_routed_over(*this, profile, onion_proxy);
  }
  // Goes through the full relay route and keeps only its transport, so it also remembers the
  // profile's pins, as relay_route_over does.
  TransportConfig request_transport(Profile& profile,
                                    const std::optional<OnionProxy>& onion_proxy) override {
    return relay_route(profile, onion_proxy).transport;
  }
  std::optional<TransportConfig> walk_transport(
      Profile& profile, const std::optional<OnionProxy>& onion_proxy) override {
    return walk_transport_over(*this, profile, onion_proxy);
  }
  void remember_profile_pins(Profile& profile) override {
    swarm_routing::remember_profile_pins(db_of(profile));
  }
  std::optional<RelayTlsPin> relay_pin_for_base(std::string_view base) override {
    auto pin = swarm_routing::relay_pin_for_base(base);
    if (!pin) return std::nullopt;
    return pin_as<RelayTlsPin>(*pin);
  }

  // A key refused by the cryptography is told apart from a failed write: the first gives
  // NotARootKey, the second Store. is_root_key answers the first question beforehand without
  // touching a profile.
  base::Result<void, Error> pin_root_pubkey(Profile& profile,
                                            const std::array<uint8_t, 32>& key) override {
    return with_face_error(swarm_routing::pin_root_pubkey(db_of(profile), key),
                           relays_error_or(NetworkError::NotARootKey));
  }
  // Checks only that the 32 bytes parse as a public signature key. It does not compare them with
  // the root the profile has pinned.
  bool is_root_key(const std::array<uint8_t, 32>& key) override {
    return core_crypto::signatures::PublicKey::from_bytes(key).has_value();
  }
  std::optional<std::array<uint8_t, 32>> pinned_root(Profile& profile) override {
    return swarm_routing::pinned_root(db_of(profile));
  }
  base::Result<void, Error> reset_relay_list(Profile& profile) override {
    return with_face_error(swarm_routing::reset_relay_list(db_of(profile)),
                           relays_error_or(NetworkError::Store));
  }
  uint64_t stored_list_epoch(Profile& profile) override {
    return swarm_routing::stored_epoch(db_of(profile));
  }
  uint32_t stored_list_version(Profile& profile) override {
    return swarm_routing::stored_version(db_of(profile));
  }
  std::optional<std::string> stored_relay_list(Profile& profile) override {
    return swarm_routing::stored_v2_json(db_of(profile));
  }

  bool has_fresh_chain_swarm(Profile& profile, int64_t now) override {
    return swarm_routing::stored_chain_swarm(db_of(profile), now).has_value();
  }
  void clear_bootstrap_anchor_swarm(Profile& profile) override {
    swarm_routing::clear_bootstrap_anchor_swarm(db_of(profile));
  }

  SyncOutcome ingest_relay_list(Profile& profile, base::ByteView body,
                                const RelaySettings& settings, int64_t now) override {
    return face_outcome(
        relay_coordinator::ingest_relay_list(db_of(profile), body, relays_record(settings), now));
  }
  SyncOutcome last_sync(Profile& profile) override {
    return face_outcome(relay_coordinator::last_sync(db_of(profile)));
  }
  std::map<std::string, uint64_t> stored_sync_counts(Profile& profile) override {
    return relay_coordinator::stored_sync_counts(db_of(profile));
  }
  void record_sync(Profile& profile, SyncOutcome outcome) override {
    relay_coordinator::record_sync(db_of(profile), core_outcome(outcome));
  }
  void record_registry_unreachable(Profile& profile) override {
    relay_coordinator::record_registry_unreachable(db_of(profile));
  }

  // Nothing stored and a value shorter than 8 bytes both read as never synced, and the length
  // check keeps the load inside the buffer. Of a longer value only the first 8 bytes count.
  std::optional<uint64_t> list_synced_at(Profile& profile) override {
    auto value = messenger_store::get_blob(db_of(profile), kListSyncedAtKey);
    if (!value || value->size() < 8) return std::nullopt;
    return base::load_be64(value->data());
  }
  // Must write the layout that list_synced_at reads: a time of 258 is stored as six zero bytes,
  // then 1 and 2. The write's result is dropped, so a caller that must know whether the time was
  // kept has to read it back.
  void note_list_synced(Profile& profile, int64_t at) override {
    base::CanonicalWriter stamp;
    stamp.u64(uint64_t(at));
    (void)messenger_store::put_blob(db_of(profile), kListSyncedAtKey, stamp.view());
  }

  std::vector<std::string> swarm_for(Profile& profile, std::string_view mailbox,
                                     const RelaySettings& settings, int64_t now) override {
    return relay_coordinator::swarm_for(db_of(profile), mailbox, relays_record(settings), now);
  }
  std::vector<std::string> verified_pool_to_probe(Profile& profile, const RelaySettings& settings,
                                                  int64_t now) override {
    return relay_coordinator::verified_pool_to_probe(db_of(profile), relays_record(settings), now);
  }
  ConnectionStatus connection_status(Profile& profile, const RelaySettings& settings, int64_t now,
                                     const std::set<std::string>& reachable) override {
    return connection_status_as<ConnectionStatus>(relay_coordinator::connection_status(
        db_of(profile), relays_record(settings), now, reachable));
  }
  // Works from the status the caller holds, turned back into the core's record, and does not
  // compute a new one. The report thus matches what was shown to the user, even if the profile's
  // list has changed since.
  Diagnostics diagnostics(Profile& profile, const RelaySettings& settings,
                          const ConnectionStatus& status) override {
    return relays_record(relay_coordinator::diagnostics(
        db_of(profile), relays_record(settings),
        connection_status_as<relay_coordinator::ConnectionStatus>(status)));
  }

  std::optional<std::string> self_host_relay(Profile& profile) override {
    return relay_bootstrap::self_host_relay(db_of(profile));
  }
  base::Result<void, Error> set_self_host_relay(Profile& profile, std::string_view base) override {
    return with_face_error(relay_bootstrap::set_self_host_relay(db_of(profile), base),
                           relays_store_error);
  }

  base::Result<void, Error> record_personal_relay_invite(Profile& profile,
                                                         std::string_view relay_base,
                                                         std::string_view token) override {
    return with_face_error(
        messaging::record_personal_relay_invite(db_of(profile), relay_base, token),
        relays_error_or(NetworkError::Store));
  }
  bool personal_relay_invite_needs_renewal(Profile& profile) override {
    return messaging::personal_relay_invite_needs_renewal(db_of(profile));
  }
  // Keeps three cases in two layers: a failed read is an error, no token is an empty optional, and
  // a token is its bytes. An empty stored value counts as no token, so callers need not test for
  // zero length.
  base::Result<std::optional<base::Bytes>, Error> mailbox_owner_token(Profile& profile) override {
    auto stored = messenger_store::read_blob(db_of(profile), messenger_store::kOwnerTokenKey);
    if (!stored)
      return base::fail(Error{NetworkError::Store, messenger_store::display(stored.error())});
    if (!*stored || (*stored)->empty()) return std::optional<base::Bytes>();
    return std::move(stored).value();
  }

  // The owner token travels in the request itself, next to the mailbox and the wanted setting. It
  // is copied into the request, so the caller's view has to last only for this call.
  base::Result<void, Error> set_require_token(std::string_view base,
                                              const TransportConfig& transport,
                                              std::string_view mailbox, base::ByteView owner_token,
                                              bool require) override {
    return asked(base, core_transport(transport), [&](const auto& client) {
      return client.set_require_token(
          {std::string(mailbox), base::Bytes(owner_token.begin(), owner_token.end()), require});
    });
  }

  SendPath send_path(Profile& profile, std::string_view mailbox, bool onion) override {
    return relays_record(relay_bootstrap::send_path(db_of(profile), mailbox, onion));
  }

  base::Result<uint64_t, Error> anti_spam_token_count(Profile& profile) override {
    return with_face_error(anti_spam::held_count(db_of(profile)), relays_store_error);
  }
  // Gathers all that can fail without the network, so an account that cannot prove itself is
  // turned away before any relay is asked. The relay route is settled here once and stays the same
  // for every batch of the returned issue.
  base::Result<std::unique_ptr<TokenIssue>, Error> token_issue(
      Profile& profile, const std::optional<OnionProxy>& onion_proxy) override {
    // The layer that proves the identity is the open one for "open", the private one for
    // "private" and "max"; a kind stored in any other spelling, none, or one that cannot be read
    // proves neither.
    auto kind = messenger_store::read_blob(db_of(profile), messenger_store::kAccountKindKey);
    // A failed read and a missing kind give the same error with no words, so the caller cannot
    // tell them apart.
    if (!kind || !*kind) return base::fail(Error{NetworkError::NoProvingLayer, {}});
    const std::string_view stored = base::as_text(**kind);
    if (stored != "open" && stored != "private" && stored != "max")
      return base::fail(Error{NetworkError::NoProvingLayer, {}});
    // After the check above only three spellings are left, so anything but open means the private
    // layer: private and max both give true. A further kind added to the check would also fall to
    // the private layer unless this line changes.
    const bool private_layer = stored != "open";
    auto proof = TRY(with_face_error(
        registration::issue_proof_inputs(db_of(profile), private_layer), [](std::string words) {
          return Error{NetworkError::Refused, std::move(words)};
        }));
    return std::unique_ptr<TokenIssue>(
        std::make_unique<CoreTokenIssue>(std::move(proof), relay_route(profile, onion_proxy)));
  }
  // The records are converted before the transaction opens, so it spans only the store's own work.
  // The count returned is the one the store reports, and it is returned only after the commit has
  // succeeded.
  base::Result<uint64_t, Error> store_anti_spam_tokens(Profile& profile,
                                                       std::span<const TokenTriple> tokens,
                                                       int64_t stored_at) override {
    std::vector<anti_spam::TokenTriple> pool;
    pool.reserve(tokens.size());
    for (const TokenTriple& token : tokens) pool.push_back(relays_record(token));
    // The whole batch or none of it, so that a failed write leaves the pool as it was.
    auto tx = db_of(profile).immediate_tx();
    if (!tx) return base::fail(relays_store_error(messenger_store::display(tx.error())));
    // A failure returns from the function while the transaction is uncommitted, which is what
    // leaves the pool unchanged. The commit has to stay after this step.
    const uint64_t stored = TRY(with_face_error(
        anti_spam::store_tokens(db_of(profile), pool, stored_at), relays_store_error));
    // Until the commit succeeds nothing is stored for good, so its failure is returned as an error
    // and the count already in hand is discarded.
    if (auto committed = tx->commit(); !committed)
      return base::fail(relays_store_error(messenger_store::display(committed.error())));
    return stored;
  }
  // An empty pool is a success with no token, not an error, so a sender can tell it from a store
  // that failed. Store failures come back through the error side.
  base::Result<std::optional<EnqueueToken>, Error> take_anti_spam_token(Profile& profile) override {
    auto taken =
        TRY(with_face_error(anti_spam::take_enqueue_token(db_of(profile)), relays_store_error));
    if (!taken) return std::optional<EnqueueToken>();
    return std::optional(EnqueueToken{.nonce = std::move(taken->nonce),
                                      .randomizer = taken->randomizer,
                                      .sig = std::move(taken->sig)});
  }

  base::Result<std::vector<StakeSubmission>, Error> stake_journal(Profile& profile) override {
    auto journal =
        TRY(with_face_error(relay_wizard::stake_journal(db_of(profile)), relays_store_error));
    std::vector<StakeSubmission> entries;
    entries.reserve(journal.size());
    for (auto& entry : journal) entries.push_back(relays_record(std::move(entry)));
    return entries;
  }
  base::Result<void, Error> record_stake_submission(Profile& profile,
                                                    StakeSubmission submission) override {
    return with_face_error(
        relay_wizard::record_submission(db_of(profile), relays_record(std::move(submission))),
        relays_store_error);
  }
  // The state passes through as text without translation. That works because the face's words for
  // the states are checked at the top to equal the journal's.
  void settle_stake_submission(Profile& profile, const std::vector<std::string>& txids,
                               std::string_view state, std::string_view detail) override {
    relay_wizard::settle_submission(db_of(profile), txids, state, detail);
  }
};

}  // namespace

// The names have one source, the coordination, and the face's value is cast back to reach them.
// The cast relies on the equal order checked in relay_records.h; a value out of step would be
// given another outcome's name.
std::string_view name(SyncOutcome outcome) {
  return relay_coordinator::name(core_outcome(outcome));
}
std::string_view debug_name(SyncOutcome outcome) {
  return relay_coordinator::debug_name(core_outcome(outcome));
}
std::string_view name(RegistryListRefusal refusal) {
  return relay_coordinator::name(relay_coordinator::RegistryListRefusal(refusal));
}
std::string_view name(SwarmSource source) {
  return relay_coordinator::name(relay_coordinator::SwarmSource(source));
}
std::string_view name(ConnectionState state) {
  return relay_coordinator::name(relay_coordinator::ConnectionState(state));
}

// Puts together a target's address and its transport independently: the address comes from the
// settings, the transport from whether the account is held to onion routes. The relay may come
// back blank, which reachable_over takes as the sign to look in the mailbox's swarm.
RelayTarget relay_route_over(Relays& relays, Profile& profile,
                             const std::optional<OnionProxy>& onion_proxy) {
  // Comes first because clients are built from a base and a transport alone, with no profile to
  // read pins from. Using the route before the profile's pins are remembered would leave them out
  // of that check.
  relays.remember_profile_pins(profile);
  RelayTarget target;
  if (auto settings = core_network().route_settings(profile))
    target.relay = settings->relay_url.value_or("");
  // Three cases follow. An ordinary account gets the transport of its settings and ignores
  // onion_proxy. An onion-only account with a proxy given and an onion endpoint known gets SOCKS5
  // through that proxy, whether or not it is marked running. Any other onion-only account gets the
  // onion_only transport.
  if (!core_profiles().enforced_room(profile)) {
    target.transport = relays.profile_transport(profile);
  } else if (onion_proxy && relays.has_onion_endpoint(profile)) {
    target.transport = TransportConfig::socks5(onion_proxy->url, true);
  } else {
    // Sends, polls and acknowledgements go along onion routes only, whose hops are reached
    // through the proxy while it runs; without it no connection is made at all.
    if (onion_proxy && onion_proxy->running) target.transport.proxy_url = onion_proxy->url;
    // All three flags are set whether or not the proxy runs. With a stopped proxy the address
    // stays unset while the proxy is still required, so the route cannot turn into a direct one.
    target.transport.use_proxy = true;
    target.transport.proxy_required = true;
    target.transport.onion_only = true;
  }
  // Runs after every branch so that callers compare and use one form of the address, however it
  // was typed into the settings.
  target.relay = messenger_relay_client::normalize_relay_url(target.relay);
  return target;
}

// A relay already named in the target wins and the swarm is not read. Otherwise the first base
// that is not blank is filled in and the transport stays as it was: from a blank, then A, then B,
// the target gets A. Being first is the only test, as no relay is contacted here. With no base
// left the result is empty.
std::optional<RelayTarget> reachable_over(Relays& relays, Profile& profile, RelayTarget network,
                                          std::string_view mailbox) {
  if (!base::blank(network.relay)) return network;
  // The transport's use_proxy serves as the onion flag of the lookup, so the bases suit the way
  // they will be reached. value_or yields a vector that the loop owns, which is why a base may be
  // moved out of it below.
  for (auto& base : relays.swarm_bases(profile, mailbox, network.transport.use_proxy)
                        .value_or(std::vector<std::string>{})) {
    // The loop variable has the same name as the namespace. Before a double colon only namespaces
    // and types are looked up, so the call still finds the function.
    if (base::blank(base)) continue;
    network.relay = std::move(base);
    return network;
  }
  return std::nullopt;
}

// Always yields a target, unlike reachable_over. When neither the settings nor the swarm of the
// account's own mailbox name a relay, the plain route comes back with its blank relay, and the
// caller must be ready for that.
RelayTarget own_route_over(Relays& relays, Profile& profile,
                           const std::optional<OnionProxy>& onion_proxy) {
  RelayTarget network = relays.relay_route(profile, onion_proxy);
  // The route is passed as a copy, because the original is still needed as the fallback on the
  // next line.
  auto reachable =
      reachable_over(relays, profile, network,
                     messenger_store::get_text(db_of(profile), messenger_store::kOwnMailboxKey));
  return reachable ? std::move(*reachable) : std::move(network);
}

// Starts from relay_route and not own_route, so a blank relay is still blank when the job rules
// see it. The relay they choose is thrown away; only whether there is one is returned.
bool own_jobs_routed_over(Relays& relays, Profile& profile,
                          const std::optional<OnionProxy>& onion_proxy) {
  return job_relay_over(core_rotation(), relays, profile, relays.relay_route(profile, onion_proxy),
                        messenger_store::get_text(db_of(profile), messenger_store::kOwnMailboxKey))
      .has_value();
}

// An onion-only account needs a proxy that is given and running, a stricter test than in
// relay_route_over, where a stopped proxy still gives a target. Empty means that no walk may be
// made, so a caller must not put a direct transport in its place.
std::optional<TransportConfig> walk_transport_over(Relays& relays, Profile& profile,
                                                   const std::optional<OnionProxy>& onion_proxy) {
  // A walk asks gateways, not relays, so the onion routes a relay route may stand in do not
  // carry it: the proxy itself or nothing.
  if (core_profiles().enforced_room(profile)) {
    if (!onion_proxy || !onion_proxy->running) return std::nullopt;
    return TransportConfig::socks5(onion_proxy->url, true);
  }
  // For other accounts a walk uses the same transport as relay requests, so a proxy chosen in the
  // settings holds for gateways too.
  return relays.request_transport(profile, onion_proxy);
}

// Built on the first call and kept until the program ends, so the reference may be held. The
// language makes that first construction happen once even when threads race for it.
Relays& core_relays() {
  static CoreRelays family;
  return family;
}

}  // namespace messenger_app::face
