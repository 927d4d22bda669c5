// Relays: the network family's second part, what the desktop asks of the core about the relays
// themselves. How a base address reads (its host, on this machine or an onion service) and a typed
// relay address made a base; the clients the core makes for a relay (pinned to its TLS key, or
// refused) and the few requests it makes for the desktop (a relay's information and health, the
// cloud backup, the allowlist of the relay the user hosts); which relays serve a mailbox, from the
// profile's signed relay lists, the chain's swarm and the bootstrap anchors, and the TLS pins they
// vouch for; the transport of a profile's requests and the route of an open profile to its relay;
// the coordination of the relay-list syncs (a fetched list judged and stored, the outcome of every
// sync, the connection state and the diagnostics shown); the relay the user hosts and the
// invite-only relay the user enrolled in; the path a message to a mailbox would take; the pool of
// blind anti-spam tokens that enqueues spend; and the journal of the stakes and deregistrations an
// operator's relay signed, whose open submissions hold the wallet's coins. The records the page and
// the desktop's commands read (the relay settings, a sync's outcome, the connection status, the
// diagnostics, the send path, a relay's probe, a diagnostic probe sent, a finished token, a stake
// submission and its states) are the face's own, the names of their values given by the core.
// Implemented by the core's own session (core_session.h) and by the test fake
// (testing/fake_session.h). Functions on the caller's store handle and thread; making a client
// sends nothing, and the requests block the caller's thread for their whole run.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "base/secret.h"
#include "messenger_app/face/errors.h"
#include "messenger_app/face/profile.h"
#include "messenger_app/face/transport.h"

namespace messenger_app::face {

// The relay settings the coordination works under: the registry (without trailing "/"), the
// label relay lists must agree with, the relays used in place of any list when there are some,
// whether the stored list may serve after it stopped verifying, and whether an endpoint's onion
// address comes before its https base.
struct RelaySettings {
  std::string registry_url;
  std::string network = "tavrin-testnet";
  std::vector<std::string> relays;
  bool use_cached_list = false;
  bool use_onion = false;
  bool operator==(const RelaySettings&) const = default;
};

// What base_address reads of a base.
struct BaseAddress {
  std::optional<std::string> host;
  bool loopback = false;
  bool onion = false;
  bool operator==(const BaseAddress&) const = default;
};

// A relay-list sync's outcome. `name` gives its diagnostics name ("rejected_rollback"),
// `debug_name` its value's name ("RejectedRollback").
enum class SyncOutcome : uint8_t {
  Updated,
  UpToDate,
  RegistryUnreachable,
  RejectedBadSignature,
  RejectedRollback,
  RejectedExpired,
  RejectedNotYetValid,
  RejectedEmpty,
  RejectedWrongChain,
  RejectedForeignChain,
  RejectedNoPlacement,
  RejectedForeignRoot,
  RejectedMalformed,
  NotConfigured,
  NoChainRelaysYet,
  RegistryListRefused,
  // A list that verified but could not be written to the profile: a store fault, not a forgery.
  StoreFailed,
  // A list whose bases this build does not connect to (plain HTTP off this machine): its
  // signature is not what is wrong.
  RejectedRefusedBase,
};
std::string_view name(SyncOutcome outcome);
std::string_view debug_name(SyncOutcome outcome);

// Why the registry refused to serve its list, and where the relays in use come from, with the
// names they are shown and stored by.
enum class RegistryListRefusal : uint8_t {
  Malformed,
  WrongChain,
  NotLive,
  NoVerifiedTip,
  NoWindow,
  WindowClosed,
  ServesNobody,
  NotWellFormed,
  NotWindowPlacement,
  NotStored,
};
std::string_view name(RegistryListRefusal refusal);
enum class SwarmSource : uint8_t {
  None,
  SelfHost,
  SignedList,
  ChainAnchored,
  ChainWindow,
  RegistryWord,
};
std::string_view name(SwarmSource source);

// The connection state shown to the user, with its value's name as it is serialised
// ("UsingCachedRelayList"), and what it is made of: the stored version 2 list's terms (whether
// or not it verifies now), the probe pool's entries and those that answered, where the relays
// come from and the last sync.
enum class ConnectionState : uint8_t {
  Connected,
  Degraded,
  RelayUnavailable,
  RegistryUnavailable,
  SyncingRelayList,  // never given by connection_status
  UsingCachedRelayList,
  UsingFallbackRelay,
  RelayListExpired,
  NoValidRelayList,
  NoChainRelaysYet,
  RegistryListRefused,
};
std::string_view name(ConnectionState state);
struct ConnectionStatus {
  std::optional<uint64_t> list_epoch;
  std::optional<int64_t> list_expires_at;
  std::optional<uint32_t> list_version;
  uint64_t reachable_relays = 0;
  uint64_t total_relays = 0;
  bool list_expired = false;
  SwarmSource source = SwarmSource::None;
  ConnectionState state = ConnectionState::NoValidRelayList;
  std::optional<RegistryListRefusal> registry_refusal;
  SyncOutcome last_sync = SyncOutcome::NotConfigured;
  bool operator==(const ConnectionStatus&) const = default;
};
// What a user can copy into a report: the connection state, the stored list's terms, each relay's
// label with a short fingerprint of its base (the same length and order), and the count of syncs
// per outcome name.
struct Diagnostics {
  std::string app_version;
  ConnectionState state = ConnectionState::NoValidRelayList;
  std::optional<uint64_t> list_epoch;
  std::optional<uint32_t> list_version;
  std::optional<int64_t> list_expires_at;
  std::vector<std::string> relay_labels;
  std::vector<std::string> relay_fingerprints;
  uint64_t reachable_relays = 0;
  uint64_t total_relays = 0;
  SyncOutcome last_sync = SyncOutcome::NotConfigured;
  std::map<std::string, uint64_t> error_counts;
  bool operator==(const Diagnostics&) const = default;
};

// Which way a message to a mailbox would go: its swarm (with the members the TLS pin rules let
// us reach), the self-hosted relay when the profile knows no relay source at all, nothing, or
// nothing because a relay-list trust anchor is configured but no stored list yields members;
// and whether a message can go that way (a swarm with a reachable member, or a self-hosted relay
// the pin rules admit), as the core judged it when it made the path.
struct SendPath {
  struct Swarm {
    uint64_t reachable = 0;
    bool operator==(const Swarm&) const = default;
  };
  struct SelfHost {
    std::string base;
    bool operator==(const SelfHost&) const = default;
  };
  struct NoRelay {
    bool operator==(const NoRelay&) const = default;
  };
  struct ListUnavailable {
    bool operator==(const ListUnavailable&) const = default;
  };
  std::variant<Swarm, SelfHost, NoRelay, ListUnavailable> value;
  bool can_send = false;

  // "swarm", "self-host", "no-relay" or "list-unavailable".
  std::string_view name() const {
    constexpr std::string_view kNames[] = {"swarm", "self-host", "no-relay", "list-unavailable"};
    return kNames[value.index()];
  }
  bool operator==(const SendPath&) const = default;
};
// Why a TLS connection to a relay was refused: no pin is known for a host that needs one, the
// base is not https, the relay showed another key than the pinned one, or it never proved its key.
enum class TlsPinRefusal : uint8_t { NoPin, NotHttps, PinMismatch, PinUnproven };
// What one information request of a relay told: whether it answered, whether it keeps files,
// whether it is an official relay and the attachment size it announced (0: none); and why the
// pin rules refused the connection, when they did.
struct RelayProbe {
  bool online = false;
  bool blobs = false;
  bool official = false;
  uint64_t max_attachment_bytes = 0;
  std::optional<TlsPinRefusal> tls_pin;
  bool operator==(const RelayProbe&) const = default;
};

// A diagnostic probe that went out: the first 8 hex digits of the BLAKE3 hash of its sealed blob,
// and the relay that took it.
struct ProbeSent {
  std::string fingerprint;
  std::string via;
  bool operator==(const ProbeSent&) const = default;
};

// A finished blind token as the relay's issuer signed it, before it joins the pool, and one taken
// out of the pool to spend on an enqueue (its randomizer the 32 bytes the signature covers).
struct TokenTriple {
  base::Bytes nonce;
  std::optional<base::Bytes> randomizer;
  base::Bytes sig;
};
struct EnqueueToken {
  base::Bytes nonce;
  std::optional<std::array<uint8_t, 32>> randomizer;
  base::Bytes sig;
  bool operator==(const EnqueueToken&) const = default;
};

// One stake or deregistration signed for the operator's relay, as the stake journal keeps it, and
// the states it goes through: written before it is sent ("submitting"), then the gateway's answer
// or its lack ("unanswered": the transport failed), and "released" when a submission found unknown
// to the gateway, its coins unspent, frees them.
inline constexpr std::string_view kSubmitting = "submitting";
inline constexpr std::string_view kAccepted = "accepted";
inline constexpr std::string_view kRefused = "refused";
inline constexpr std::string_view kUnanswered = "unanswered";
inline constexpr std::string_view kReleased = "released";

struct StakeSubmission {
  std::string operation;  // "stake" or "dereg"
  std::string route;      // "package" or "single"
  std::string gateway;
  std::vector<std::string> txids;      // parent first for a package
  std::vector<std::string> raw_hexes;  // in submission order
  std::string state;
  std::string detail;              // the refusal words or the transport failure, once known
  std::string relay_id;            // hex; empty in records that predate it
  std::vector<std::string> spent;  // "txid:vout" of the account's coins the submission spends
  uint64_t signed_at = 0;          // Unix seconds; 0 in records that predate it
  bool operator==(const StakeSubmission&) const = default;
};

// A layer's proof of registration and the profile's relay route, read from the profile once and
// used without it: the relay the route names (empty when it names none), and `count` anti-spam
// tokens asked of it along the route one after another, each a fresh message blinded under the
// relay's issuer key, signed for by the identity that registered
// the layer, signed blindly by the relay, then unblinded and checked. The relay learns that a
// registered identity asked, never which token is whose. Refused at the first failure as a relay
// that could not be asked (RelayRefused, RelayMalformed, RelayFailed, with the relay client's
// words) or a token that did not check (Refused, with the token's words); blocks until it ends.
// One thread at a time.
class TokenIssue {
 public:
  virtual ~TokenIssue() = default;
  virtual const std::string& relay() const = 0;
  virtual base::Result<std::vector<TokenTriple>, Error> issue_tokens(uint64_t count) = 0;
};

class Relays {
 public:
  virtual ~Relays() = default;

  // A base address as the relay clients read it, on which every cleartext, pinning and loopback
  // decision rests: its host as the WHATWG URL Standard parses it (in lower case, an IPv6 address
  // without brackets; nothing when the base is no absolute URL with a host, or its host has
  // non-ASCII characters), whether that host is "localhost" (any letter case), 127.0.0.0/8 or
  // ::1, and whether it ends with ".onion". And a relay's address as a person typed it made its
  // base: trimmed, empty staying empty, "http://" kept only for a host on the local machine and
  // replaced by "https://" otherwise, another scheme kept, "https://" added where none is given.
  virtual BaseAddress base_address(std::string_view base) = 0;
  virtual std::string relay_base(std::string_view typed) = 0;

  // The CA file every relay client of the program trusts beside the system roots from now on:
  // one choice for the whole process, which the next client made reads.
  virtual void use_tls_ca_file(std::string path) = 0;
  // Whether the relay at `base` may be reached through `transport` (nothing is sent): a client
  // is pinned to the TLS key the verified relay sources vouch for, unpinned only to loopback and
  // onion hosts, else refused.
  virtual bool admits_relay(std::string_view base, const TransportConfig& transport) = 0;
  // One information request of the relay at `base` through `transport`.
  virtual RelayProbe probe_relay(std::string_view base, const TransportConfig& transport) = 0;
  // Those of `pool` that answer a health request with a 2xx status, asked one after another
  // (the body unread; a refused client, a transport error or another status leaves one out).
  virtual std::set<std::string> healthy_relays(std::span<const std::string> pool,
                                               const TransportConfig& transport,
                                               std::stop_token stop) = 0;

  // The diagnostic probe of a mailbox's swarm `bases` (in order of preference, each reached
  // through `transport`, one whose client is refused skipped): a throwaway envelope for
  // `mailbox` sealed over `text` under a random key dropped at once, enqueued on the first relay
  // that takes it (nothing when none did); the distinct fingerprints of the envelopes the relays
  // hold for `mailbox`, ascending, each envelope id counted once, polled with the owner token of
  // the profile's own mailbox or, when it has none, `owner` (unusable relays skipped); and the
  // JSON body of such a probe's enqueue request whose sender blind token is 16 bytes of
  // `filler`. Nothing is acknowledged, stored or opened.
  virtual std::optional<ProbeSent> send_diagnostic_probe(std::span<const std::string> bases,
                                                         const TransportConfig& transport,
                                                         std::string_view mailbox,
                                                         std::string_view text) = 0;
  virtual std::vector<std::string> diagnostic_probe_fingerprints(Profile& profile,
                                                                 std::span<const std::string> bases,
                                                                 const TransportConfig& transport,
                                                                 std::string_view mailbox,
                                                                 std::string_view owner) = 0;
  virtual std::string diagnostic_probe_request(std::string_view mailbox, std::string_view text,
                                               uint8_t filler) = 0;

  // The cloud backup under `id` at the relay at `base`: `container` stored there, and what it
  // holds fetched (nothing when it holds none or it has expired). RelayRefused when no client is
  // made for the relay, RelayMalformed or RelayFailed when the request fails.
  virtual base::Result<void, Error> store_cloud_backup(std::string_view base,
                                                       const TransportConfig& transport,
                                                       std::string_view id,
                                                       base::Bytes container) = 0;
  virtual base::Result<std::optional<base::Bytes>, Error> fetch_cloud_backup(
      std::string_view base, const TransportConfig& transport, std::string_view id) = 0;

  // The allowlist of the relay the user started on this machine at `base` (reached directly),
  // through its admin routes under `admin_token`: an invite token added, the tokens in the
  // relay's order, a token taken off. Errors as the cloud backup's.
  virtual base::Result<void, Error> add_hosted_relay_invite(std::string_view base,
                                                            const base::SecretBytes& admin_token,
                                                            std::string_view invite) = 0;
  virtual base::Result<std::vector<std::string>, Error> hosted_relay_invites(
      std::string_view base, const base::SecretBytes& admin_token) = 0;
  virtual base::Result<void, Error> remove_hosted_relay_invite(std::string_view base,
                                                               const base::SecretBytes& admin_token,
                                                               std::string_view invite) = 0;

  // Which relays serve `mailbox` (reached at their onion addresses when `onion` is set and they
  // have one): their bases, nothing when no source yields any; their (label, host) in the
  // version 1 list, for the onion-route view; and the self-hosted relay when no source at all is
  // known and one is set.
  virtual std::optional<std::vector<std::string>> swarm_bases(Profile& profile,
                                                              std::string_view mailbox,
                                                              bool onion) = 0;
  virtual std::vector<std::pair<std::string, std::string>> swarm_labeled(Profile& profile,
                                                                         std::string_view mailbox,
                                                                         bool onion) = 0;
  virtual std::optional<std::string> self_host_relay_in_use(Profile& profile,
                                                            std::string_view mailbox, bool onion,
                                                            int64_t now) = 0;
  // The bridge lines of the verified version 1 list, in list order; whether a verified list has
  // an endpoint with an onion address.
  virtual std::vector<std::string> relay_list_bridges(Profile& profile) = 0;
  virtual bool has_onion_endpoint(Profile& profile) = 0;
  // How the profile's requests leave the machine (to relays, the registry, chain gateways,
  // anchors), from its saved settings as the routes read them: for an account of the enforced
  // privacy room (Profiles::enforced_room), onion routes only and a proxy required but not given,
  // so that nothing goes out unless its route brings the program's onion proxy; directly
  // without saved settings and with neither proxy flag set; through the saved SOCKS proxy (none
  // when its address is blank), required, when either flag is set, which settings that do not
  // read count as. Always the default time-out and body cap, no pin.
  virtual TransportConfig profile_transport(Profile& profile) = 0;
  // The relay the open profile reaches and the way there, given the program's onion proxy (none
  // when it runs none): the profile's TLS pins remembered first; the saved relay normalised
  // (none: empty); for an account of the enforced privacy room (an unrecognised kind is one), the
  // proxy, required, when it is given and a verified relay list has an onion endpoint, else
  // onion routes only, their hops through the proxy while it runs and through none otherwise;
  // for any other account, the profile's transport.
  virtual RelayTarget relay_route(Profile& profile,
                                  const std::optional<OnionProxy>& onion_proxy) = 0;
  // Where the profile reaches the network for `mailbox`: that route when it names a relay, else
  // the same with the first relay of the mailbox's swarm; none when neither names one. A read (a
  // look-up) goes this way too; a job goes so once an interrupted identity rotation is recovered.
  virtual std::optional<RelayTarget> reachable_route(Profile& profile,
                                                     const std::optional<OnionProxy>& onion_proxy,
                                                     std::string_view mailbox) = 0;
  // Where the profile's own work reaches the network (a look-up, a registration's documents, a
  // new identity's publication): reachable_route of its own mailbox, else its route naming no
  // relay, whose transport still holds.
  virtual RelayTarget own_route(Profile& profile, const std::optional<OnionProxy>& onion_proxy) = 0;
  // Whether a job for the own mailbox finds its relay: reachable_route of the own mailbox names
  // one and no interrupted identity rotation waits for its recovery.
  virtual bool own_jobs_routed(Profile& profile, const std::optional<OnionProxy>& onion_proxy) = 0;
  // The way the profile's requests that are no job of its relay go out (to the chain gateways,
  // the registry, a relay's token issuer or cloud backup, the relay named by hand), given the
  // program's onion proxy: the transport of its relay route, so that an onion-only account's go
  // through the proxy or nowhere.
  virtual TransportConfig request_transport(Profile& profile,
                                            const std::optional<OnionProxy>& onion_proxy) = 0;
  // The way the chain walks go (the checkpoint audit, the rootless entry, the recovery of an
  // identity rotation): for an account of the enforced privacy room the proxy, required, while
  // it runs, and none at all otherwise, so that no walk starts; for any other account the
  // profile's transport.
  virtual std::optional<TransportConfig> walk_transport(
      Profile& profile, const std::optional<OnionProxy>& onion_proxy) = 0;
  // The process's TLS pins: those of the profile's verified lists and fresh chain swarm
  // remembered, and the pin remembered for a relay's base.
  virtual void remember_profile_pins(Profile& profile) = 0;
  virtual std::optional<RelayTlsPin> relay_pin_for_base(std::string_view base) = 0;

  // The relay lists' trust anchor (the 32 bytes of an Ed25519 public key) and floors: the root key
  // pinned (NotARootKey for bytes that are no Ed25519 key, Store when the write fails) and read
  // back when valid; the list dropped with both floors kept, so that an older list cannot come
  // back (Store when it fails); the stored version 2 list's epoch and version (0 when none is
  // stored) and its text. Each error with the core's words.
  virtual base::Result<void, Error> pin_root_pubkey(Profile& profile,
                                                    const std::array<uint8_t, 32>& key) = 0;
  // Whether `key` could be pinned as the root key: a canonical encoding of an Ed25519 curve
  // point. Nothing is pinned.
  virtual bool is_root_key(const std::array<uint8_t, 32>& key) = 0;
  virtual std::optional<std::array<uint8_t, 32>> pinned_root(Profile& profile) = 0;
  virtual base::Result<void, Error> reset_relay_list(Profile& profile) = 0;
  virtual uint64_t stored_list_epoch(Profile& profile) = 0;
  virtual uint32_t stored_list_version(Profile& profile) = 0;
  virtual std::optional<std::string> stored_relay_list(Profile& profile) = 0;

  // The two relay sources a profile uses before it has a signed relay list, which the core keeps
  // as a chain-first walk settles (the swarm taken from the chain's relay roster, the anchors of
  // an accepted bootstrap file): whether a chain swarm of this build's chain is stored and still
  // fresh at `now`; the anchors dropped (a store error ignored).
  virtual bool has_fresh_chain_swarm(Profile& profile, int64_t now) = 0;
  virtual void clear_bootstrap_anchor_swarm(Profile& profile) = 0;

  // The relay-list syncs. A list fetched from the registry judged under this build's chain and
  // stored when it verifies, its outcome recorded; the outcome of the last sync and the count of
  // syncs per outcome; a sync recorded, one that found the registry unreachable, one that found
  // no chain relays yet, and one of the chain roster (Updated when it supplied the swarm, else
  // RegistryUnreachable), each giving the outcome recorded where it has one.
  virtual SyncOutcome ingest_relay_list(Profile& profile, base::ByteView body,
                                        const RelaySettings& settings, int64_t now) = 0;
  virtual SyncOutcome last_sync(Profile& profile) = 0;
  virtual std::map<std::string, uint64_t> stored_sync_counts(Profile& profile) = 0;
  virtual void record_sync(Profile& profile, SyncOutcome outcome) = 0;
  virtual void record_registry_unreachable(Profile& profile) = 0;
  // When a relay-list sync last ran, in Unix seconds (nothing when none is noted or it cannot be
  // read), and a run noted at `at` (a failing store ignored: the time only tells the status
  // screens when the last sync ran).
  virtual std::optional<uint64_t> list_synced_at(Profile& profile) = 0;
  virtual void note_list_synced(Profile& profile, int64_t at) = 0;

  // The connection as the user sees it. The bases serving `mailbox` under `settings`, possibly
  // none; the bases to probe; the state decided from the stored lists, the last sync and the
  // bases that answered the caller's probe (`reachable`); and the diagnostics made of it.
  virtual std::vector<std::string> swarm_for(Profile& profile, std::string_view mailbox,
                                             const RelaySettings& settings, int64_t now) = 0;
  virtual std::vector<std::string> verified_pool_to_probe(Profile& profile,
                                                          const RelaySettings& settings,
                                                          int64_t now) = 0;
  virtual ConnectionStatus connection_status(Profile& profile, const RelaySettings& settings,
                                             int64_t now,
                                             const std::set<std::string>& reachable) = 0;
  virtual Diagnostics diagnostics(Profile& profile, const RelaySettings& settings,
                                  const ConnectionStatus& status) = 0;

  // The relay the user hosts: its base (nothing when none is set or it is unreadable), and a new
  // one stored trimmed, a blank one clearing it (Store, with the store's debug text, when it
  // fails).
  virtual std::optional<std::string> self_host_relay(Profile& profile) = 0;
  virtual base::Result<void, Error> set_self_host_relay(Profile& profile,
                                                        std::string_view base) = 0;

  // The invite-only relay the user enrolled in: the relay's base and the invite token every
  // enqueue to it carries, stored (Store, with the store's debug text, when it fails); and
  // whether an accepted invite can no longer be used and must be renewed (read errors count as
  // none).
  virtual base::Result<void, Error> record_personal_relay_invite(Profile& profile,
                                                                 std::string_view relay_base,
                                                                 std::string_view token) = 0;
  virtual bool personal_relay_invite_needs_renewal(Profile& profile) = 0;

  // The token that owns the profile's own mailbox at its relays, which its polls present: nothing
  // when none is stored or it is empty; Store, with the store's words, when it cannot be read.
  virtual base::Result<std::optional<base::Bytes>, Error> mailbox_owner_token(Profile& profile) = 0;
  // The relay at `base` asked through `transport` to demand (or stop demanding) an anti-spam token
  // from whoever enqueues into `mailbox`, proven with the mailbox's `owner_token` (a relay that
  // could not be asked as its kind, with the relay client's words). Blocks until it ends.
  virtual base::Result<void, Error> set_require_token(std::string_view base,
                                                      const TransportConfig& transport,
                                                      std::string_view mailbox,
                                                      base::ByteView owner_token, bool require) = 0;

  // The path a message to `mailbox` would take, reaching relays at their onion addresses when
  // `onion` is set.
  virtual SendPath send_path(Profile& profile, std::string_view mailbox, bool onion) = 0;

  // The pool of anti-spam tokens: how many it holds; a batch added at `stored_at` in one
  // transaction (nonces held already skipped; a store error adds none of it), its length; and
  // the oldest token taken out of it. Errors are Store, with the store error's display text.
  virtual base::Result<uint64_t, Error> anti_spam_token_count(Profile& profile) = 0;
  // The token issue of the layer that proves the identity (the open one for an "open" kind, the
  // private one for "private" and "max"), its identity, salt and registration read now, along
  // the profile's relay route under `onion_proxy` (relay_route):
  // NoProvingLayer for any other stored kind, none or one that cannot be read; Refused, in the
  // core's words, when the profile cannot prove that layer.
  virtual base::Result<std::unique_ptr<TokenIssue>, Error> token_issue(
      Profile& profile, const std::optional<OnionProxy>& onion_proxy) = 0;
  virtual base::Result<uint64_t, Error> store_anti_spam_tokens(Profile& profile,
                                                               std::span<const TokenTriple> tokens,
                                                               int64_t stored_at) = 0;
  virtual base::Result<std::optional<EnqueueToken>, Error> take_anti_spam_token(
      Profile& profile) = 0;

  // The stake journal: the submissions, oldest first (Store, with the store error's debug text
  // or the reader's words, when it cannot be read); a submission appended as "submitting" before
  // it is sent (nothing may be sent when this fails); and the newest submission of these
  // transactions settled with the gateway's answer (a write failure leaves it "submitting").
  virtual base::Result<std::vector<StakeSubmission>, Error> stake_journal(Profile& profile) = 0;
  virtual base::Result<void, Error> record_stake_submission(Profile& profile,
                                                            StakeSubmission submission) = 0;
  virtual void settle_stake_submission(Profile& profile, const std::vector<std::string>& txids,
                                       std::string_view state, std::string_view detail) = 0;
};

}  // namespace messenger_app::face
