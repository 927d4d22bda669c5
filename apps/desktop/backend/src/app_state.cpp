/*
 * Moves the session between locked and active. activate takes a profile that is already open,
 * prepares it, shows its directory, starts its worker and hands store, worker and history key to
 * the Backend; lock_backend drops these again together with the standby identities. The Backend
 * methods answer from that state, mostly by passing the open profile and the current onion proxy
 * to the core's face, with a separate answer for when db is empty. They take no lock themselves,
 * so the caller holds the AppState lock.
 */
#include "app_lib/app_state.h"

#include <cstdio>

#include "app_lib/fetch_cycle.h"
#include "app_lib/network_settings/ice_config.h"
#include "app_lib/outbound_http/profile_transport.h"
#include "app_lib/page_refusal.h"
#include "app_lib/phrase_checks.h"
#include "app_lib/state_root.h"
#include "app_lib/unlock_steps.h"
#include "base/utf8.h"
#include "json/codec.h"
#include "messenger_app/face/contacts.h"
#include "messenger_app/face/network.h"
#include "messenger_app/face/profiles.h"

namespace app_lib {
namespace {

using messenger_app::face::TransportConfig;

// Used for a profile that exists but is not open: its stored route cannot be read yet, so the
// config demands a proxy while none is supplied here.
TransportConfig proxy_required_without_proxy() {
  TransportConfig config;
  config.use_proxy = true;
  config.proxy_required = true;
  return config;
}

// Runs the network bootstrap from the shipped defaults, else from the operator anchors, and
// says what happened on standard error; no outcome stops the activation.
void bootstrap_network(UnlockSteps& services, messenger_app::face::Profile& db,
                       const std::vector<std::filesystem::path>& config_dirs) {
  auto defaults = services.bootstrap_from_defaults(db, config_dirs);
  using Kind = BootstrapOutcome::Kind;
  // NothingToApply alone goes on to the anchors. Rejected defaults end the bootstrap, so a second
  // source does not hide the refusal.
  switch (defaults.kind) {
    case Kind::Applied:
      std::fprintf(stderr, "[lan] zero-config: applied bundled default swarm\n");
      return;
    case Kind::Rejected:
      std::fprintf(stderr, "[lan] zero-config: lan-defaults.json rejected (fail-closed): %s\n",
                   defaults.reason.c_str());
      return;
    case Kind::AlreadyConfigured:
      return;
    case Kind::NothingToApply:
      break;
  }
  auto anchors = services.bootstrap_from_external_anchors(db);
  switch (anchors.kind) {
    case Kind::Applied:
      std::fprintf(stderr,
                   "[lan] applied external operator anchors (TAVRIN_ANCHORS_FILE or "
                   "TAVRIN_REGISTRY_URL/TAVRIN_ROOT_PUBKEY_HEX)\n");
      return;
    case Kind::Rejected:
      std::fprintf(stderr, "[lan] external anchors rejected (fail-closed): %s\n",
                   anchors.reason.c_str());
      return;
    case Kind::NothingToApply:
      std::fprintf(stderr,
                   "[lan] no swarm configured: set TAVRIN_ANCHORS_FILE (or TAVRIN_REGISTRY_URL + "
                   "TAVRIN_ROOT_PUBKEY_HEX) or configure manually (fail-closed)\n");
      return;
    case Kind::AlreadyConfigured:
      return;
  }
}

}  // namespace

// Declaring the destructor suppresses the implicit moves, hence these defaults. Move assignment
// replaces the members in declaration order and does not go through the destructor's order.
StandbySession::StandbySession(StandbySession&&) noexcept = default;
StandbySession& StandbySession::operator=(StandbySession&&) noexcept = default;
// The explicit resets fix the order, store first and worker second, whatever order the members are
// declared in.
StandbySession::~StandbySession() {
  db.reset();
  worker.reset();
}

// Members are initialised in the order the class declares them, not in this list's order:
// shown_session has to come before open and arti, and open before db and worker. worker refers to
// the pointer inside open, since a unique_ptr cannot be copied.
Backend::Backend(std::filesystem::path state, std::filesystem::path active_dir,
                 std::vector<std::filesystem::path> dirs, messenger_app::face::Keystore& key_store,
                 messenger_app::face::Session& core_session, UnlockSteps& steps)
    : state_dir(std::move(state)),
      profile_dir(std::move(active_dir)),
      shown_session(core_session.make_shown_session()),
      open(shown_session),
      db(open.db),
      worker(open.worker),
      arti(shown_session),
      network_activity(core_session.network().make_network_activity()),
      config_dirs(std::move(dirs)),
      keystore(key_store),
      session(core_session),
      unlock_steps(steps) {}

Backend::~Backend() = default;

std::string Backend::my_mailbox() { return db ? face().contacts().own_mailbox(*db) : ""; }

std::string Backend::chat_mailbox(std::string_view contact_id) {
  return db ? face().contacts().stored_mailbox(*db, contact_id) : "";
}

// False while nothing is open, so false alone does not prove an ordinary identity; check db where
// the difference matters.
bool Backend::privacy_room() { return db && face().profiles().enforced_room(*db); }

// Falls back to the default preferences when the profile is closed, the text cannot be read, was
// not stored, is not UTF-8 or does not parse. Callers cannot tell these cases apart.
core_policy::privacy::PrivacyPrefs Backend::user_privacy_prefs() {
  if (!db) return {};
  auto text = face().profiles().privacy_prefs_text(*db);
  if (!text || !*text || !base::valid_utf8(**text)) return {};
  auto prefs = wire_json::from_json<core_policy::privacy::PrivacyPrefs>(std::string_view(**text));
  return prefs ? *prefs : core_policy::privacy::PrivacyPrefs{};
}

// The pointer is borrowed: it ends when the identity is closed or replaced, or when standby
// changes, so use it under the same hold of the lock.
messenger_app::face::Profile* Backend::open_store_of(const std::filesystem::path& dir) {
  if (db && same_profile_dir(profile_dir, dir)) return &*db;
  for (auto& session : standby)
    if (session.db && same_profile_dir(session.dir, dir)) return &*session.db;
  return nullptr;
}

// With state root /s, /s gives "default" and /s/profiles/ab12 gives "ab12". A path ending in a
// slash has an empty file name and gives "default", as does a name that is not UTF-8.
std::string Backend::active_profile_id() const {
  if (profile_dir == state_dir) return std::string(kDefaultProfileId);
  std::string last = profile_dir.filename().string();
  if (last.empty() || !base::valid_utf8(last)) return std::string(kDefaultProfileId);
  return last;
}

// While locked, an existing profile yields the config that requires a proxy; with no profile on
// disk the target keeps its defaults.
RelayTarget Backend::relay_target() {
  if (db) return face().relays().relay_route(*db, onion_proxy());
  RelayTarget target;
  if (face().profiles().profile_exists(profile_dir))
    target.transport = proxy_required_without_proxy();
  return target;
}

// Needs an open profile: db is dereferenced without the check relay_target makes.
RelayTarget Backend::own_route() { return face().relays().own_route(*db, onion_proxy()); }

TransportConfig Backend::request_transport() {
  if (!db) return relay_target().transport;
  return face().relays().request_transport(*db, onion_proxy());
}

std::optional<TransportConfig> Backend::walk_transport() {
  if (!db) return std::nullopt;
  return face().relays().walk_transport(*db, onion_proxy());
}

bool Backend::own_jobs_routed() {
  return db && face().relays().own_jobs_routed(*db, onion_proxy());
}

// Nullopt means calls are allowed. Privacy is asked first; after that a route that requires a
// proxy passes only with forced relaying and at least one TURN address.
std::optional<std::string> Backend::calls_blocked_reason() {
  if (privacy_room() || !user_privacy_prefs().calls_enabled) return std::string(kCallsOffByPrivacy);
  if (!db) return std::nullopt;
  auto settings = face().network().route_settings(*db);
  if (!settings || !settings->use_proxy || !settings->proxy_required) return std::nullopt;
  IceSettings ice = call_relaying(read_ice_config(face().network(), *db));
  // Blank entries do not count: {" "} leaves calls blocked, {" ", "turn:host"} lets them through
  // when relaying is forced.
  bool has_turn = false;
  for (const auto& url : ice.turn_urls) has_turn = has_turn || !base::blank(url);
  if (ice.relay_forced && has_turn) return std::nullopt;
  return std::string(kCallsNeedTurnUnderTor);
}

// Undoes activate: the identity stops being shown before its worker goes, and the worker goes
// before the Backend's store and key.
void close_active_identity(Backend& backend) {
  backend.shown_session->show_identity(std::nullopt);
  backend.worker.reset();
  backend.db.reset();
  backend.history_key.reset();
}

// For callers that already hold the AppState lock; lock below takes it first.
void lock_backend(Backend& backend) {
  close_active_identity(backend);
  backend.standby.clear();
}

void lock(AppState& state) {
  auto backend = state.lock();
  lock_backend(*backend);
}

// Takes ownership of the open store and both keys. The first step is the one that can return an
// error, and it runs before the Backend changes, so a failure leaves the previous identity active
// and drops the new store.
base::Result<void, std::string> activate(Backend& backend, const std::filesystem::path& profile_dir,
                                         messenger_app::face::Profile db,
                                         base::Secret<32> database_key,
                                         base::Secret<32> history_key) {
  TRY(remember_main_root_fingerprint(backend.face(), backend.keystore, backend.state_dir,
                                     profile_dir, db));

  // A failed lift is reported and activation goes on; a successful false means nothing was lifted.
  auto lifted = backend.face().devices().lift_legacy_account_backup_key(db);
  if (!lifted) {
    std::fprintf(stderr, "[pairing] подъём ключа резервной копии не удался: %s\n",
                 page_refusal(lifted.error()).c_str());
  } else if (*lifted) {
    std::fprintf(stderr,
                 "[pairing] ключ резервной копии прежнего формата поднят в запись эпохи 1\n");
  }

  // Both steps work on the local store, before its worker starts and while the Backend still holds
  // the previous profile.
  bootstrap_network(backend.unlock_steps, db, backend.config_dirs);
  backend.unlock_steps.prepare_on_unlock(db);

  // Two workers never share one identity's journal: a worker still running on this directory
  // stops before the new one starts.
  if (backend.worker && same_profile_dir(backend.worker->profile_dir(), profile_dir))
    backend.worker.reset();
  for (auto& session : backend.standby)
    if (session.worker && same_profile_dir(session.worker->profile_dir(), profile_dir))
      session.worker.reset();
  // Shown before the worker starts, so that its first fetch round, due once it is ready, goes.
  backend.shown_session->show_identity(profile_dir);
  auto worker = start_worker(backend, profile_dir, database_key, history_key);
  // When switching from A to B, A's worker runs until B's is installed, then stops here. On
  // re-activation of the same directory it was already stopped above, and previous is null.
  std::unique_ptr<messenger_app::face::Worker> previous =
      std::exchange(backend.worker, std::move(worker));
  previous.reset();

  backend.history_key = history_key.clone();
  backend.db = std::move(db);
  // Comes last because it is given just the Backend and asks the active worker, which must be in
  // place by now.
  backend.unlock_steps.resume_registration_confirms(backend);
  return base::ok();
}

std::unique_ptr<messenger_app::face::Worker> start_worker(Backend& backend,
                                                          const std::filesystem::path& dir,
                                                          const base::Secret<32>& database_key,
                                                          const base::Secret<32>& history_key) {
  // Stays empty when no fetch_cycle_of is set, and the worker is then started without a fetch
  // cycle.
  std::optional<messenger_app::face::FetchCycle> cycle;
  if (backend.fetch_cycle_of) {
    cycle = backend.fetch_cycle_of(dir);
    cycle->shown = backend.shown_session;
    // Holds a reference into the core session, as transport_policy does below, so that session
    // must outlive the worker.
    cycle->next_delay = [&texts = backend.face().texts()] { return next_fetch_delay(texts); };
  }
  return backend.face().start_worker(messenger_app::face::WorkerStart{
      .profile_dir = dir,
      .database_key = database_key,
      .history_key = history_key,
      .mailbox_refresh = backend.unlock_steps.refresh_mailbox_epoch(backend.shown_session),
      .after_unlock = backend.unlock_steps.refresh_after_unlock(backend.shown_session),
      .network_activity = backend.network_activity,
      .transport_policy =
          [&session = backend.face()](messenger_app::face::Profile& db,
                                      const messenger_app::face::TransportConfig& base) {
            // Decides from the store the worker passes in, not from backend.db, which belongs to
            // the active identity and is guarded by the AppState lock.
            return outbound_http::worker_transport(session, db, base);
          },
      .fetch_cycle = std::move(cycle),
  });
}

// ASCII case is ignored. Unknown and empty labels become Testnet, and "regtest" does not survive a
// round trip: network_label returns "devnet" for it.
messenger_app::face::ProfileNetwork network_of(std::string_view label) {
  using messenger_app::face::ProfileNetwork;
  std::string lower(label);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  if (lower == "mainnet") return ProfileNetwork::Mainnet;
  if (lower == "regtest" || lower == "devnet") return ProfileNetwork::Devnet;
  return ProfileNetwork::Testnet;
}

std::string network_label(messenger_app::face::ProfileNetwork network) {
  using messenger_app::face::ProfileNetwork;
  switch (network) {
    case ProfileNetwork::Mainnet:
      return "mainnet";
    case ProfileNetwork::Testnet:
      return "testnet";
    case ProfileNetwork::Devnet:
      return "devnet";
  }
  // Reached just for a value outside the enumerators; without a default case the compiler can warn
  // about a new one.
  return "testnet";
}

// Reads the directory's metadata, so it also answers while the profile is locked.
std::string profile_network(const Backend& backend) {
  return backend.face().profiles().meta_network(backend.profile_dir).value_or("testnet");
}

}  // namespace app_lib
