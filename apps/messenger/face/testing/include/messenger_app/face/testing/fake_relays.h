// A stand-in for the core's relays: every operation appends its name to `calls`; clients, and
// every request made to a relay, are the core's own (making a client sends nothing), the
// self-hosted relay, the personal relay's enrollment, the token pool and the stake journal are
// kept here rather than in the profile, the send path is `path`, every mailbox's swarm is
// `swarm`, and set `refusal` and every write fails with it, keeping nothing. The relay lists, the
// chain swarm and the syncs' coordination are the core's own over the store the test passes.
// Used by one thread at a time.
#pragma once

#include <algorithm>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "messenger_app/core/families.h"
#include "messenger_app/face/core_session.h"
#include "messenger_app/face/relays.h"

namespace messenger_app::face::testing {

// Lets code written against Relays run in a test that controls the profile's own state while
// address handling, relay lists and requests stay real. State the test may want to set or inspect
// sits in public fields, which the modelled writes change and later reads return. The route
// methods join both sides: they run the core's shared rules with this object as the Relays, so
// what those rules ask is answered and recorded here. Refusals pass through answer() alone; a
// method that does not call it behaves the same whatever `refusal` holds.
class FakeRelays : public Relays {
 public:
  std::vector<std::string> calls;
  // Reaches further than the plain writes: take_anti_spam_token and stake_journal go through
  // answer() as well. settle_stake_submission does not, having no error to return, and still
  // changes the journal.
  std::optional<std::string> refusal;
  std::optional<std::string> self_hosted;
  std::optional<std::string> enrolled_relay;
  std::optional<std::string> invite_token;
  // Changed by the test alone; recording a new invite does not clear it.
  bool renewal_due = false;
  // Starts without a relay, so a test of a send that should go out sets this first.
  SendPath path{SendPath::NoRelay{}};
  // The front is the oldest: batches are added at the back and tokens taken from the front, so
  // they are spent in the order they were stored.
  std::deque<TokenTriple> tokens;
  std::vector<StakeSubmission> journal;
  // Unset and empty are different answers: an empty list still counts as a swarm, and
  // self_host_relay_in_use then gives no relay.
  std::optional<std::vector<std::string>> swarm;

  BaseAddress base_address(std::string_view base) override {
    calls.push_back("base_address");
    // The answer depends on the text alone, so the fields of this object have no influence on it.
    return core().base_address(base);
  }
  std::string relay_base(std::string_view typed) override {
    calls.push_back("relay_base");
    return core().relay_base(typed);
  }
  void use_tls_ca_file(std::string path) override {
    calls.push_back("use_tls_ca_file");
    core().use_tls_ca_file(std::move(path));
  }
  bool admits_relay(std::string_view base, const TransportConfig& transport) override {
    calls.push_back("admits_relay");
    return core().admits_relay(base, transport);
  }
  RelayProbe probe_relay(std::string_view base, const TransportConfig& transport) override {
    calls.push_back("probe_relay");
    return core().probe_relay(base, transport);
  }
  std::set<std::string> healthy_relays(std::span<const std::string> pool,
                                       const TransportConfig& transport,
                                       std::stop_token stop) override {
    calls.push_back("healthy_relays");
    // The stop token is passed on, so a test that requests a stop reaches the core's own walk.
    return core().healthy_relays(pool, transport, std::move(stop));
  }
  std::optional<ProbeSent> send_diagnostic_probe(std::span<const std::string> bases,
                                                 const TransportConfig& transport,
                                                 std::string_view mailbox,
                                                 std::string_view text) override {
    calls.push_back("send_diagnostic_probe");
    return core().send_diagnostic_probe(bases, transport, mailbox, text);
  }
  std::vector<std::string> diagnostic_probe_fingerprints(Profile& profile,
                                                         std::span<const std::string> bases,
                                                         const TransportConfig& transport,
                                                         std::string_view mailbox,
                                                         std::string_view owner) override {
    calls.push_back("diagnostic_probe_fingerprints");
    return core().diagnostic_probe_fingerprints(profile, bases, transport, mailbox, owner);
  }
  std::string diagnostic_probe_request(std::string_view mailbox, std::string_view text,
                                       uint8_t filler) override {
    calls.push_back("diagnostic_probe_request");
    return core().diagnostic_probe_request(mailbox, text, filler);
  }
  base::Result<void, Error> store_cloud_backup(std::string_view base,
                                               const TransportConfig& transport,
                                               std::string_view id,
                                               base::Bytes container) override {
    calls.push_back("store_cloud_backup");
    return core().store_cloud_backup(base, transport, id, std::move(container));
  }
  base::Result<std::optional<base::Bytes>, Error> fetch_cloud_backup(
      std::string_view base, const TransportConfig& transport, std::string_view id) override {
    calls.push_back("fetch_cloud_backup");
    return core().fetch_cloud_backup(base, transport, id);
  }
  base::Result<void, Error> add_hosted_relay_invite(std::string_view base,
                                                    const base::SecretBytes& admin_token,
                                                    std::string_view invite) override {
    calls.push_back("add_hosted_relay_invite");
    return core().add_hosted_relay_invite(base, admin_token, invite);
  }
  base::Result<std::vector<std::string>, Error> hosted_relay_invites(
      std::string_view base, const base::SecretBytes& admin_token) override {
    calls.push_back("hosted_relay_invites");
    return core().hosted_relay_invites(base, admin_token);
  }
  base::Result<void, Error> remove_hosted_relay_invite(std::string_view base,
                                                       const base::SecretBytes& admin_token,
                                                       std::string_view invite) override {
    calls.push_back("remove_hosted_relay_invite");
    return core().remove_hosted_relay_invite(base, admin_token, invite);
  }

  std::optional<std::vector<std::string>> swarm_bases(Profile&, std::string_view, bool) override {
    calls.push_back("swarm_bases");
    return swarm;
  }
  std::vector<std::pair<std::string, std::string>> swarm_labeled(Profile&, std::string_view,
                                                                 bool) override {
    calls.push_back("swarm_labeled");
    std::vector<std::pair<std::string, std::string>> labeled;
    // An unset swarm gives an empty list, just as an empty one does; a caller that must tell them
    // apart asks swarm_bases. Each base is its own label, so a swarm of a and b gives (a, a) and
    // (b, b).
    for (const auto& base : swarm.value_or(std::vector<std::string>{}))
      labeled.emplace_back(base, base);
    return labeled;
  }
  std::optional<std::string> self_host_relay_in_use(Profile&, std::string_view, bool,
                                                    int64_t) override {
    calls.push_back("self_host_relay_in_use");
    // A swarm takes precedence over the self-hosted relay. With `self_hosted` at r and `swarm`
    // unset the answer is r; once `swarm` is set, even to an empty list, it is nullopt.
    return swarm ? std::nullopt : self_hosted;
  }
  std::vector<std::string> relay_list_bridges(Profile& profile) override {
    calls.push_back("relay_list_bridges");
    return core().relay_list_bridges(profile);
  }
  bool has_onion_endpoint(Profile& profile) override {
    calls.push_back("has_onion_endpoint");
    return core().has_onion_endpoint(profile);
  }
  TransportConfig profile_transport(Profile& profile) override {
    calls.push_back("profile_transport");
    return core().profile_transport(profile);
  }
  RelayTarget relay_route(Profile& profile, const std::optional<OnionProxy>& onion_proxy) override {
    calls.push_back("relay_route");
    // The core gets the profile and not this object, so `self_hosted` and `swarm` have no say in
    // this route; a test that wants a certain relay here puts it in the profile's settings.
    return core().relay_route(profile, onion_proxy);
  }
  // The core's rule over this route and `swarm`.
  std::optional<RelayTarget> reachable_route(Profile& profile,
                                             const std::optional<OnionProxy>& onion_proxy,
                                             std::string_view mailbox) override {
    calls.push_back("reachable_route");
    // The route is asked of this object before the rule runs, so `calls` gains relay_route
    // straight after reachable_route, followed by whatever the rule itself asks. A test comparing
    // the whole list has to expect these inner names.
    return reachable_over(*this, profile, relay_route(profile, onion_proxy), mailbox);
  }
  RelayTarget own_route(Profile& profile, const std::optional<OnionProxy>& onion_proxy) override {
    calls.push_back("own_route");
    // Passing *this instead of core() is what lets the rule see the fake's answers; through the
    // core it would read the profile's state and record nothing here.
    return own_route_over(*this, profile, onion_proxy);
  }
  bool own_jobs_routed(Profile& profile, const std::optional<OnionProxy>& onion_proxy) override {
    calls.push_back("own_jobs_routed");
    return own_jobs_routed_over(*this, profile, onion_proxy);
  }
  TransportConfig request_transport(Profile& profile,
                                    const std::optional<OnionProxy>& onion_proxy) override {
    calls.push_back("request_transport");
    // Goes through relay_route above, so one call records two names, request_transport and then
    // relay_route. Only the transport of the target is handed back.
    return relay_route(profile, onion_proxy).transport;
  }
  std::optional<TransportConfig> walk_transport(
      Profile& profile, const std::optional<OnionProxy>& onion_proxy) override {
    calls.push_back("walk_transport");
    // The rule is run over this object for the same reason as in own_route, so its questions also
    // appear in `calls`.
    return walk_transport_over(*this, profile, onion_proxy);
  }
  void remember_profile_pins(Profile& profile) override {
    calls.push_back("remember_profile_pins");
    core().remember_profile_pins(profile);
  }
  std::optional<RelayTlsPin> relay_pin_for_base(std::string_view base) override {
    calls.push_back("relay_pin_for_base");
    return core().relay_pin_for_base(base);
  }
  base::Result<void, Error> pin_root_pubkey(Profile& profile,
                                            const std::array<uint8_t, 32>& key) override {
    calls.push_back("pin_root_pubkey");
    // The key is pinned through the core for the given profile, so pinned_root reads it back from
    // there and no field here changes.
    return core().pin_root_pubkey(profile, key);
  }
  bool is_root_key(const std::array<uint8_t, 32>& key) override {
    calls.push_back("is_root_key");
    return core().is_root_key(key);
  }
  std::optional<std::array<uint8_t, 32>> pinned_root(Profile& profile) override {
    calls.push_back("pinned_root");
    return core().pinned_root(profile);
  }
  base::Result<void, Error> reset_relay_list(Profile& profile) override {
    calls.push_back("reset_relay_list");
    return core().reset_relay_list(profile);
  }
  uint64_t stored_list_epoch(Profile& profile) override {
    calls.push_back("stored_list_epoch");
    return core().stored_list_epoch(profile);
  }
  uint32_t stored_list_version(Profile& profile) override {
    calls.push_back("stored_list_version");
    return core().stored_list_version(profile);
  }
  std::optional<std::string> stored_relay_list(Profile& profile) override {
    calls.push_back("stored_relay_list");
    return core().stored_relay_list(profile);
  }
  bool has_fresh_chain_swarm(Profile& profile, int64_t now) override {
    calls.push_back("has_fresh_chain_swarm");
    return core().has_fresh_chain_swarm(profile, now);
  }
  void clear_bootstrap_anchor_swarm(Profile& profile) override {
    calls.push_back("clear_bootstrap_anchor_swarm");
    core().clear_bootstrap_anchor_swarm(profile);
  }
  SyncOutcome ingest_relay_list(Profile& profile, base::ByteView body,
                                const RelaySettings& settings, int64_t now) override {
    calls.push_back("ingest_relay_list");
    // The body gets the core's full handling and the time is the caller's, so a test needs a list
    // that the core accepts at `now`. `refusal` does not make this fail.
    return core().ingest_relay_list(profile, body, settings, now);
  }
  SyncOutcome last_sync(Profile& profile) override {
    calls.push_back("last_sync");
    return core().last_sync(profile);
  }
  std::map<std::string, uint64_t> stored_sync_counts(Profile& profile) override {
    calls.push_back("stored_sync_counts");
    return core().stored_sync_counts(profile);
  }
  void record_sync(Profile& profile, SyncOutcome outcome) override {
    calls.push_back("record_sync");
    core().record_sync(profile, outcome);
  }
  void record_registry_unreachable(Profile& profile) override {
    calls.push_back("record_registry_unreachable");
    core().record_registry_unreachable(profile);
  }
  std::vector<std::string> swarm_for(Profile& profile, std::string_view mailbox,
                                     const RelaySettings& settings, int64_t now) override {
    calls.push_back("swarm_for");
    // Worked out by the core from the profile; `swarm` plays no part. A test whose code uses both
    // this and swarm_bases has to prepare both if they are to agree.
    return core().swarm_for(profile, mailbox, settings, now);
  }
  std::vector<std::string> verified_pool_to_probe(Profile& profile, const RelaySettings& settings,
                                                  int64_t now) override {
    calls.push_back("verified_pool_to_probe");
    return core().verified_pool_to_probe(profile, settings, now);
  }
  std::optional<uint64_t> list_synced_at(Profile& profile) override {
    // Leaves no name in `calls`, and neither does note_list_synced, so a test checks these two by
    // the time that is stored.
    return core().list_synced_at(profile);
  }
  void note_list_synced(Profile& profile, int64_t at) override {
    core().note_list_synced(profile, at);
  }
  ConnectionStatus connection_status(Profile& profile, const RelaySettings& settings, int64_t now,
                                     const std::set<std::string>& reachable) override {
    calls.push_back("connection_status");
    return core().connection_status(profile, settings, now, reachable);
  }
  Diagnostics diagnostics(Profile& profile, const RelaySettings& settings,
                          const ConnectionStatus& status) override {
    calls.push_back("diagnostics");
    return core().diagnostics(profile, settings, status);
  }

  std::optional<std::string> self_host_relay(Profile&) override {
    calls.push_back("self_host_relay");
    return self_hosted;
  }
  base::Result<void, Error> set_self_host_relay(Profile&, std::string_view base) override {
    TRY(answer("set_self_host_relay"));
    // Trimmed before the check for emptiness, so a base of blanks alone clears the relay instead
    // of storing an empty text: " r " is kept as "r" and "  " becomes nullopt.
    std::string trimmed(base::trim(base));
    self_hosted = trimmed.empty() ? std::nullopt : std::optional(trimmed);
    return base::ok();
  }

  base::Result<void, Error> record_personal_relay_invite(Profile&, std::string_view relay_base,
                                                         std::string_view token) override {
    // The core words a store failure of the enrolment by the kind's name alone.
    if (auto refused = answer("record_personal_relay_invite"); !refused)
      return base::fail(Error{NetworkError::Store, "Store"});
    // Both fields are set past the refusal, so a refused invite changes neither. The relay's base
    // is kept as given and only the token is trimmed; a blank token is stored as an empty text,
    // not as an absent one.
    enrolled_relay = std::string(relay_base);
    invite_token = std::string(base::trim(token));
    return base::ok();
  }
  base::Result<std::optional<base::Bytes>, Error> mailbox_owner_token(Profile& profile) override {
    // The token is the core's answer for the given profile, and the call is not recorded.
    return core().mailbox_owner_token(profile);
  }
  base::Result<void, Error> set_require_token(std::string_view base,
                                              const TransportConfig& transport,
                                              std::string_view mailbox, base::ByteView owner_token,
                                              bool require) override {
    calls.push_back("set_require_token");
    return core().set_require_token(base, transport, mailbox, owner_token, require);
  }
  bool personal_relay_invite_needs_renewal(Profile&) override {
    calls.push_back("personal_relay_invite_needs_renewal");
    return renewal_due;
  }

  SendPath send_path(Profile&, std::string_view, bool) override {
    calls.push_back("send_path");
    return path;
  }

  base::Result<uint64_t, Error> anti_spam_token_count(Profile&) override {
    calls.push_back("anti_spam_token_count");
    // Counts what is in the pool now, and still answers when `refusal` is set.
    return uint64_t(tokens.size());
  }
  base::Result<std::unique_ptr<TokenIssue>, Error> token_issue(
      Profile& profile, const std::optional<OnionProxy>& onion_proxy) override {
    calls.push_back("token_issue");
    // The issue is the core's and knows nothing of `tokens`; what it yields enters the pool here
    // only through store_anti_spam_tokens.
    return core().token_issue(profile, onion_proxy);
  }
  base::Result<uint64_t, Error> store_anti_spam_tokens(Profile&, std::span<const TokenTriple> batch,
                                                       int64_t) override {
    TRY(answer("store_anti_spam_tokens"));
    // Appended as it comes, with no check for duplicates and no limit, and the time passed in is
    // ignored.
    tokens.insert(tokens.end(), batch.begin(), batch.end());
    // Answers the size of the batch, not of the pool: with 2 tokens held and 3 arriving this gives
    // 3, while anti_spam_token_count then gives 5.
    return uint64_t(batch.size());
  }
  base::Result<std::optional<EnqueueToken>, Error> take_anti_spam_token(Profile&) override {
    // Refused before the pool is touched, so a failed take costs no token.
    TRY(answer("take_anti_spam_token"));
    // An empty pool is a success that holds no token, so the caller has to look inside the result.
    // The return also guards front() and pop_front() below, which need an element.
    if (tokens.empty()) return std::optional<EnqueueToken>();
    // Moved out first because pop_front() destroys the element, and its nonce and signature are
    // still needed.
    TokenTriple oldest = std::move(tokens.front());
    tokens.pop_front();
    EnqueueToken token{.nonce = std::move(oldest.nonce), .sig = std::move(oldest.sig)};
    // The copy does not make room in its destination, so the length is checked first. A randomizer
    // of 31 bytes is left out: the token is still handed out and spent, with its randomizer unset.
    if (oldest.randomizer && oldest.randomizer->size() == 32)
      std::ranges::copy(*oldest.randomizer, token.randomizer.emplace().begin());
    return std::optional(std::move(token));
  }

  base::Result<std::vector<StakeSubmission>, Error> stake_journal(Profile&) override {
    TRY(answer("stake_journal"));
    return journal;
  }
  base::Result<void, Error> record_stake_submission(Profile&, StakeSubmission submission) override {
    TRY(answer("record_stake_submission"));
    // Overwrites whatever state the caller filled in, so an entry added here starts as submitting
    // and is moved on by settle_stake_submission.
    submission.state = std::string(kSubmitting);
    // Added at the end without looking for an earlier entry with the same txids; the search in
    // settle_stake_submission relies on the newest being last.
    journal.push_back(std::move(submission));
    return base::ok();
  }
  void settle_stake_submission(Profile&, const std::vector<std::string>& txids,
                               std::string_view state, std::string_view detail) override {
    calls.push_back("settle_stake_submission");
    // Walks from the newest entry and stops at the first match, so when the same txids were
    // submitted twice only the later entry is settled. The lists must agree in order as well: a, b
    // does not match b, a. With no match the journal stays as it was and the caller is not told.
    for (auto entry = journal.rbegin(); entry != journal.rend(); ++entry)
      if (entry->txids == txids) {
        // Taken as given, whatever the entry's present state, so settling the same txids again
        // replaces the earlier outcome and its detail.
        entry->state = std::string(state);
        entry->detail = std::string(detail);
        return;
      }
  }

 private:
  // Looked up at each use, so building the fake does not yet need the core session.
  static Relays& core() { return core_session().relays(); }

  // Records the name before looking at `refusal`, so refused attempts appear in `calls` too. The
  // refusal stays set and meets the next operation as well, until the test resets it.
  base::Result<void, Error> answer(std::string_view operation) {
    calls.emplace_back(operation);
    if (refusal) return base::fail(Error{NetworkError::Store, *refusal});
    return base::ok();
  }
};

}  // namespace messenger_app::face::testing
