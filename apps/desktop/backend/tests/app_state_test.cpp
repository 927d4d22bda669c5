/*
 * Checks the backend's session from activation to lock: the order of the unlock steps, the
 * worker's start and stop, the route chosen for requests, the privacy kind, the reasons that block
 * calls and what the workers are shown. Most tests open a profile through the fixture, change
 * blobs in its open store and ask the backend again, so an answer has to follow the store. The
 * steps, the workers and the relay fake write to services.calls, which tests clear after opening
 * when they want only the lines that follow.
 */
#include "app_lib/app_state.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <optional>

#include "app_lib/fetch_cycle.h"
#include "app_lib/network_settings/ice_config.h"
#include "app_lib/phrase_checks.h"
#include "app_lib/profile_registry.h"
#include "backend_test_support.h"
#include "core_crypto/root_kdf.h"
#include "messenger_app/face/core_session.h"
#include "messenger_app/face/testing/profile_store.h"
#include "messenger_app/testing/stored_keys.h"
#include "messenger_store/kv.h"

namespace app_lib {
namespace {

using messenger_app::face::TransportConfig;
using messenger_app::testing::kAccountBackupKeyRecordKey;
using messenger_app::testing::kAccountBackupKeyRecordSize;
using messenger_app::testing::kIceConfigKey;
using messenger_app::testing::kLegacyAccountBackupKey;
using messenger_app::testing::put;
using Strings = std::vector<std::string>;

// The session and the unlock steps both come from services, so everything the backend does through
// them lands in one log. A test may call open() repeatedly; the latest profile becomes the active
// one.
class Session : public testing::StateRootFixture {
 protected:
  Session() : backend(root(), root(), {root()}, keystore, services.session(), services) {}

  // Makes the profile `id` (kind `kind`) and activates it as the session.
  base::Result<void, std::string> open(const std::string& id, const std::string& kind,
                                       uint8_t seed = 1) {
    auto dir = profile_dir(root(), id);
    auto made = make_profile(dir, kind, testing::seed_of(seed));
    backend.profile_dir = dir;
    // The database moves into the backend, while the keys are cloned, so made keeps its own copies
    // until it goes out of scope.
    return activate(backend, dir, std::move(made.db), made.profile_key.clone(),
                    made.history_key.clone());
  }

  Backend backend;
};

// A program's session spawns each worker with a fetch cycle of its own: the program's part of it
// is made for the worker's directory, and the core keeps it at the fetch pace over what the
// session shows, which shows that worker's identity as the active one; without the program's
// part there is none.
TEST_F(Session, TheProgramsWorkersKeepAFetchCycleThatNamesTheirDirectory) {
  // This profile is opened before fetch_cycle_of is set, which is the case without the program's
  // part: its worker gets no cycle.
  ASSERT_TRUE(open("aaa", "private").has_value());
  EXPECT_TRUE(services.workers.fetch_cycles.empty());
  std::vector<std::filesystem::path> made;
  backend.fetch_cycle_of = [&](const std::filesystem::path& dir) {
    made.push_back(dir);
    // The maker leaves shown and next_delay empty. The checks below find both filled in, so they
    // are supplied after it returns.
    return messenger_app::face::FetchCycle{.shown = {}, .mail_fetch_posted = {}, .next_delay = {}};
  };
  ASSERT_TRUE(open("bbb", "private").has_value());
  EXPECT_EQ(std::ranges::count(services.calls, "spawn-worker bbb after-unlock fetch-cycle"), 1);
  ASSERT_EQ(services.workers.fetch_cycles.size(), 1u);
  // Compared as pointers: the cycle must share the session's own object, so that a later switch or
  // lock shows in it as well.
  EXPECT_EQ(services.workers.fetch_cycles[0].shown, backend.shown_session);
  EXPECT_TRUE(backend.shown_session->shows_identity(profile_dir(root(), "bbb")));
  EXPECT_FALSE(backend.shown_session->shows_identity(profile_dir(root(), "aaa")));
  EXPECT_EQ(made, std::vector<std::filesystem::path>{profile_dir(root(), "bbb")});
  // The two checks call next_delay separately and may see two different draws; either must lie
  // within the range.
  EXPECT_GE(services.workers.fetch_cycles[0].next_delay(), std::chrono::seconds(3));
  EXPECT_LE(services.workers.fetch_cycles[0].next_delay(), std::chrono::seconds(13));
}

// The fetch pace is the cover traffic's jitter, whole seconds from 3 to 13, unless
// TAVRIN_FETCH_INTERVAL_MS holds a positive number of milliseconds; anything else in it is
// ignored rather than read as a fast or a zero pace.
TEST(FetchPace, IsTheCoverJitterUnlessATestFixesAPositivePace) {
  using std::chrono::milliseconds;
  // A row without a fixed pace expects the jitter. The rows "500ms" and " 500" show that the whole
  // text must be a number, with no unit or leading blank, and the twenty-digit row is too large
  // for a 64-bit integer.
  const struct {
    const char* value;  // nullptr: unset
    std::optional<milliseconds> fixed;
  } rows[] = {{nullptr, std::nullopt},
              {"1000", milliseconds(1000)},
              {"1", milliseconds(1)},
              {"0", std::nullopt},
              {"-500", std::nullopt},
              {"500ms", std::nullopt},
              {"", std::nullopt},
              {" 500", std::nullopt},
              {"99999999999999999999", std::nullopt}};
  messenger_app::face::Texts& texts = messenger_app::face::core_session().texts();
  for (const auto& row : rows) {
    const messenger_app::testing::EnvGuard pace("TAVRIN_FETCH_INTERVAL_MS", row.value);
    // The jitter is random, so a single draw could land in range by chance; repeated draws make a
    // wrong range or a fraction of a second more likely to show.
    for (int draw = 0; draw < 20; ++draw) {
      const milliseconds delay = next_fetch_delay(texts);
      if (row.fixed) {
        EXPECT_EQ(delay, *row.fixed) << row.value;
      } else {
        EXPECT_GE(delay, std::chrono::seconds(3)) << (row.value ? row.value : "unset");
        EXPECT_LE(delay, std::chrono::seconds(13)) << (row.value ? row.value : "unset");
        // A draw of 7 seconds is 7000 ms and leaves 0, while 7250 ms would leave 250 and fail.
        EXPECT_EQ(delay.count() % 1000, 0) << (row.value ? row.value : "unset");
      }
    }
  }
}

TEST_F(Session, ActivateThenLockInOrder) {
  ASSERT_TRUE(open("aaa", "private").has_value());
  // The whole list is compared, so a missing, extra or reordered step fails. No
  // "bootstrap-anchors" is expected: with the fake's default outcome the external anchors are not
  // asked.
  EXPECT_EQ(services.calls, (Strings{"lift-legacy-key", "bootstrap-defaults", "prepare-on-unlock",
                                     "spawn-worker aaa after-unlock", "resume-confirms"}));
  EXPECT_FALSE(backend.locked());
  EXPECT_TRUE(backend.worker && backend.history_key);

  // The main root fingerprint of the profile's seed is now remembered.
  auto fingerprint =
      core_crypto::root_kdf::derive_main(testing::vault_seed_of(1).main_root_ikm().view())
          .identity_fingerprint();
  // The expected value is derived from seed 1, the one open() uses by default, and the list must
  // hold that fingerprint alone.
  EXPECT_EQ(read_registry(testing::core_profiles(), keystore, root()).main_root_fingerprints,
            std::vector<MainRootFingerprint>{fingerprint});

  // An entry with an id and no store is enough to show that the lock empties the standby list.
  backend.standby.emplace_back().id = "sibling";
  services.calls.clear();
  lock_backend(backend);
  EXPECT_EQ(services.calls, Strings{"worker-stopped aaa"});
  EXPECT_TRUE(backend.locked());
  EXPECT_FALSE(backend.worker || backend.history_key);
  EXPECT_TRUE(backend.standby.empty());
  // The profile directory outlives the lock, so the id still names the profile opened last.
  EXPECT_EQ(backend.active_profile_id(), "aaa");

  // The log is not cleared in between: a second lock finds no worker to stop and must leave the
  // single line as it was.
  lock_backend(backend);
  EXPECT_EQ(services.calls, Strings{"worker-stopped aaa"});
}

TEST_F(Session, ReactivatingTheSameDirectoryStopsItsWorkerFirst) {
  ASSERT_TRUE(open("aaa", "private").has_value());
  auto dir = backend.profile_dir;
  // Unlocks the profile from its directory a second time while the first session still holds it,
  // giving activate a new database and new keys for the same place.
  auto again =
      messenger_app::face::core_session().profiles().unlock_full(keystore, dir, std::nullopt);
  ASSERT_TRUE(again.has_value());
  services.calls.clear();
  ASSERT_TRUE(activate(backend, dir, std::move(again->db), again->profile_key.clone(),
                       again->history_key.clone())
                  .has_value());
  // Entries 0 to 2 are the key lift, the bootstrap and the preparation, so the worker lines start
  // at 3. The stop has to come before the start, or two workers would be on one directory at once.
  EXPECT_EQ(services.calls[3], "worker-stopped aaa");
  EXPECT_EQ(services.calls[4], "spawn-worker aaa after-unlock");

  // Another directory: the new worker starts before the old one is dropped.
  services.calls.clear();
  ASSERT_TRUE(open("bbb", "open", 2).has_value());
  EXPECT_EQ(services.calls[3], "spawn-worker bbb after-unlock");
  EXPECT_EQ(services.calls[4], "worker-stopped aaa");
}

TEST_F(Session, RefusedWorkerStillActivates) {
  // A refused worker costs the session its worker and not its unlock: the store stays open and the
  // later steps still run, as the last log line shows.
  services.workers.refuse_worker = true;
  ASSERT_TRUE(open("aaa", "private").has_value());
  EXPECT_FALSE(backend.locked());
  EXPECT_FALSE(backend.worker);
  EXPECT_EQ(services.calls.back(), "resume-confirms without worker");
}

TEST_F(Session, FingerprintFailureLeavesTheBackendUntouched) {
  auto dir = profile_dir(root(), "aaa");
  auto made = make_profile(dir, "private", testing::seed_of(1));
  // Checked first, so that the refusal below comes from the lost keyring and not from a registry
  // key that was never there.
  ASSERT_TRUE(messenger_app::face::core_session().profiles().has_registry_key(keystore, root()));
  keystore.set_available(false);  // the registry key is in the keyring, which is gone
  auto refused = activate(backend, dir, std::move(made.db), made.profile_key.clone(),
                          made.history_key.clone());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), kMainRootFingerprintNotSaved);
  EXPECT_TRUE(backend.locked());
  // The fingerprint is saved before the first recorded step, so a failure there leaves no step run
  // and no worker started.
  EXPECT_TRUE(services.calls.empty());
}

TEST_F(Session, BootstrapOutcomesAreReported) {
  using Kind = BootstrapOutcome::Kind;
  // The outcome of the defaults decides first. The anchors' outcome matters in the rows where the
  // defaults had nothing to apply, and AlreadyConfigured from either source prints nothing.
  struct Row {
    BootstrapOutcome defaults, anchors;
    const char* line;  // nullptr: nothing
  } rows[] = {
      {{Kind::Applied}, {}, "[lan] zero-config: applied bundled default swarm\n"},
      {{Kind::Rejected, "bad sig"},
       {},
       "[lan] zero-config: lan-defaults.json rejected (fail-closed): bad sig\n"},
      {{Kind::AlreadyConfigured}, {}, nullptr},
      {{Kind::NothingToApply},
       {Kind::Applied},
       "[lan] applied external operator anchors (TAVRIN_ANCHORS_FILE or "
       "TAVRIN_REGISTRY_URL/TAVRIN_ROOT_PUBKEY_HEX)\n"},
      {{Kind::NothingToApply},
       {Kind::Rejected, "no root"},
       "[lan] external anchors rejected (fail-closed): no root\n"},
      {{Kind::NothingToApply},
       {Kind::NothingToApply},
       "[lan] no swarm configured: set TAVRIN_ANCHORS_FILE (or TAVRIN_REGISTRY_URL + "
       "TAVRIN_ROOT_PUBKEY_HEX) or configure manually (fail-closed)\n"},
      {{Kind::NothingToApply}, {Kind::AlreadyConfigured}, nullptr},
  };
  uint8_t seed = 1;
  for (const Row& row : rows) {
    services.defaults = row.defaults;
    services.anchors = row.anchors;
    ::testing::internal::CaptureStderr();
    // Each row opens a new profile with its own seed, p1 with seed 1, p2 with seed 2 and so on, so
    // no row meets a store that an earlier one set up.
    ASSERT_TRUE(open("p" + std::to_string(seed), "private", seed).has_value());
    std::string err = ::testing::internal::GetCapturedStderr();
    // The cast prints the seed as a number, since a uint8_t would be streamed as a character.
    EXPECT_EQ(err, row.line ? row.line : "") << int(seed);
    ++seed;
  }
}

TEST_F(Session, LegacyKeyLiftIsReportedAndNeverStops) {
  // The device fake gives the refusal, so the store itself stays intact. The exact text expected
  // below carries the error's detail and not its kind.
  services.devices.lift_refusal = messenger_app::face::Error{
      .kind = messenger_app::face::DevicesError::Store, .detail = "store broke"};
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(open("aaa", "private").has_value());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[pairing] подъём ключа резервной копии не удался: store broke\n");
}

// Activation lifts a bare legacy backup key into a record of epoch 1, once, and says so; a legacy
// key that is not a key is reported and left where it was, and the activation goes on.
TEST_F(Session, ActivationLiftsALegacyAccountBackupKeyOnce) {
  namespace face = messenger_app::face;
  // Puts the legacy key into the store before activation, so that the lift finds it as data
  // already there, and returns what the activation wrote to stderr.
  auto activate_with = [&](const std::string& id, base::ByteView legacy) {
    auto dir = profile_dir(root(), id);
    auto made = make_profile(dir, "private", testing::seed_of(1));
    put(store_of(made.db), kLegacyAccountBackupKey, legacy);
    backend.profile_dir = dir;
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(activate(backend, dir, std::move(made.db), made.profile_key.clone(),
                         made.history_key.clone())
                    .has_value());
    return ::testing::internal::GetCapturedStderr();
  };
  // The array is 32 bytes long: three sevens, then zeros filled in by the initializer.
  const std::array<uint8_t, 32> legacy{7, 7, 7};
  EXPECT_EQ(activate_with("aaa", legacy),
            "[pairing] ключ резервной копии прежнего формата поднят в запись эпохи 1\n");
  auto record = messenger_store::read_blob(store_of(*backend.db), kAccountBackupKeyRecordKey);
  // The outer check is for a read that worked, the inner one for an entry that exists.
  ASSERT_TRUE(record.has_value() && record->has_value());
  EXPECT_EQ((*record)->size(), kAccountBackupKeyRecordSize);
  auto emptied = messenger_store::read_blob(store_of(*backend.db), kLegacyAccountBackupKey);
  ASSERT_TRUE(emptied.has_value() && emptied->has_value());
  // The lift leaves the old entry present but empty, so the check is for an empty value and not
  // for a missing one.
  EXPECT_TRUE((*emptied)->empty());
  // A second lift finds nothing to raise and answers false, which is not an error.
  EXPECT_FALSE(MUST(face::core_session().devices().lift_legacy_account_backup_key(*backend.db)));

  const std::string failed = activate_with("bbb", base::as_bytes("short"));
  EXPECT_TRUE(failed.starts_with("[pairing] подъём ключа резервной копии не удался: ")) << failed;
  // The reason has to mention the length 32, which the five bytes of "short" do not have.
  EXPECT_NE(failed.find("32"), std::string::npos) << failed;
  EXPECT_TRUE(backend.worker && !backend.locked());
  EXPECT_EQ(messenger_store::get_blob(store_of(*backend.db), kLegacyAccountBackupKey),
            base::to_bytes("short"));
}

TEST_F(Session, RelayTargets) {
  // Locked with nothing in the directory: the plain direct transport.
  backend.profile_dir = profile_dir(root(), "aaa");
  RelayTarget none = backend.relay_target();
  EXPECT_EQ(none.relay, "");
  EXPECT_FALSE(none.transport.use_proxy || none.transport.proxy_required);

  ASSERT_TRUE(open("aaa", "open").has_value());
  testing::store_relay_settings(*backend.db,
                                PersistedSettings{.relay_url = " http://relay.example ",
                                                  .use_proxy = true,
                                                  .socks5_url = "127.0.0.1:9150"});
  services.calls.clear();
  RelayTarget open_kind = backend.relay_target();
  // The stored address comes back without its outer blanks and with https in place of http.
  EXPECT_EQ(open_kind.relay, "https://relay.example");
  // The identity's own transport, from its stored proxy.
  EXPECT_EQ(open_kind.transport.proxy_url, "127.0.0.1:9150");
  EXPECT_TRUE(open_kind.transport.use_proxy && open_kind.transport.proxy_required);
  // The log was cleared after the opening, so this line comes from relay_target() itself: asking
  // for the route also has the pins remembered.
  EXPECT_EQ(services.calls, Strings{"remember-pins"});

  // Locked again with a profile there: nothing may be sent until it is unlocked.
  lock_backend(backend);
  RelayTarget locked = backend.relay_target();
  EXPECT_EQ(locked.relay, "");
  // A proxy that is required but has no address leaves no way to send, which is how a locked
  // profile is held back. The empty directory above required no proxy.
  EXPECT_TRUE(locked.transport.proxy_required && !locked.transport.proxy_url);
  EXPECT_FALSE(locked.transport.onion_only);
}

TEST_F(Session, EnforcedRoomGoesOnlyOverOnionRoutes) {
  ASSERT_TRUE(open("ghost", "max").has_value());
  EXPECT_TRUE(backend.privacy_room());
  RelayTarget onion_only = backend.relay_target();
  // With no proxy held, the transport still demands one and names none, so nothing falls back to a
  // direct connection.
  EXPECT_TRUE(onion_only.transport.onion_only && onion_only.transport.proxy_required);
  EXPECT_FALSE(onion_only.transport.proxy_url);

  bool stopped = false;
  backend.arti.emplace("socks5://127.0.0.1:9150", [&] { stopped = true; });
  // No onion endpoint listed: the routes' hops are reached through the proxy.
  RelayTarget routed = backend.relay_target();
  EXPECT_TRUE(routed.transport.onion_only && routed.transport.proxy_required);
  EXPECT_EQ(routed.transport.proxy_url, "socks5://127.0.0.1:9150");
  services.relays.onion_endpoint = true;
  RelayTarget proxied = backend.relay_target();
  EXPECT_EQ(proxied.transport.proxy_url, "socks5://127.0.0.1:9150");
  // Once an onion endpoint is listed, the proxy can reach it, so onion_only is dropped, while
  // proxy_required still rules out a direct connection.
  EXPECT_TRUE(proxied.transport.proxy_required && !proxied.transport.onion_only);

  lock_backend(backend);
  EXPECT_TRUE(backend.arti.has_value());
  EXPECT_FALSE(stopped);
  // Dropping the held proxy runs its stop callback, which the lock did not. The callback refers to
  // the local flag and the backend outlives this body, so the proxy has to go before the body
  // ends.
  backend.arti.reset();
  EXPECT_TRUE(stopped);
}

// What the session shows its workers, which their fetch rounds read without the lock: the
// identity opened last until the session is locked, and the proxy held, asked at each read
// whether it still runs, until it is dropped; the routes of the commands take the same proxy.
TEST_F(Session, ShowsItsWorkersTheOpenIdentityAndTheHeldProxy) {
  // Taken once, before any profile is open. The later checks go through this same pointer, so the
  // session must update the object in place and not swap it for another.
  std::shared_ptr<const messenger_app::face::ShownSession> shown = backend.shown_session;
  EXPECT_FALSE(shown->shows_identity(root()));
  ASSERT_TRUE(open("aaa", "private").has_value());
  EXPECT_TRUE(shown->shows_identity(profile_dir(root(), "aaa")));
  // The path folds to the directory of aaa, so identities are matched by the place a path names
  // and not by its spelling.
  EXPECT_TRUE(shown->shows_identity(profile_dir(root(), "aaa").parent_path() / "bbb/../aaa"));
  EXPECT_FALSE(shown->shows_identity(profile_dir(root(), "bbb")));
  ASSERT_TRUE(open("bbb", "private").has_value());
  EXPECT_FALSE(shown->shows_identity(profile_dir(root(), "aaa")));
  EXPECT_TRUE(shown->shows_identity(profile_dir(root(), "bbb")));

  EXPECT_EQ(shown->onion_proxy(), std::nullopt);
  std::atomic<bool> ended = false;
  backend.arti.emplace(
      "socks5h://127.0.0.1:9150", [] {}, [&] { return ended.load(); });
  using messenger_app::face::OnionProxy;
  // The second member tells whether the proxy was still running at this read. It turns false below
  // without any call on the backend, since only the flag changes.
  EXPECT_EQ(shown->onion_proxy(), (OnionProxy{"socks5h://127.0.0.1:9150", true}));
  ended = true;
  EXPECT_EQ(shown->onion_proxy(), (OnionProxy{"socks5h://127.0.0.1:9150", false}));
  EXPECT_EQ(backend.onion_proxy(), shown->onion_proxy());
  // Replaces the held proxy with one that has no check for its end, which therefore reads as
  // running. The old check and its reference to the local flag go with the old proxy.
  backend.arti.emplace("socks5h://127.0.0.1:9151", [] {});
  EXPECT_EQ(shown->onion_proxy(), (OnionProxy{"socks5h://127.0.0.1:9151", true}));

  lock_backend(backend);
  EXPECT_FALSE(shown->shows_identity(profile_dir(root(), "bbb")));
  EXPECT_TRUE(shown->onion_proxy());  // a lock keeps the proxy
  backend.arti.reset();
  EXPECT_EQ(shown->onion_proxy(), std::nullopt);
  EXPECT_EQ(backend.onion_proxy(), std::nullopt);
}

TEST_F(Session, PrivacyRoomFollowsTheStoredKind) {
  EXPECT_FALSE(backend.privacy_room());
  ASSERT_TRUE(open("aaa", "private").has_value());
  EXPECT_FALSE(backend.privacy_room());
  // Blank text counts as no kind and leaves the room ordinary. An unknown word or bytes that are
  // no text fall on the strict side, so a damaged value cannot loosen the routes.
  struct Row {
    base::Bytes kind;
    bool enforced;
  } rows[] = {{base::to_bytes("max"), true},     {base::to_bytes(""), false},
              {base::to_bytes("  "), false},     {base::to_bytes("banana"), true},
              {base::to_bytes(" Open "), false}, {base::Bytes{0xff, 0xfe}, true}};
  for (const Row& row : rows) {
    // The kind changes under an open profile, so the answer must be read from the store each time
    // and not remembered from the activation.
    put(store_of(*backend.db), "account_kind", row.kind);
    EXPECT_EQ(backend.privacy_room(), row.enforced) << base::as_text(row.kind);
  }
}

TEST_F(Session, CallsBlockedReasons) {
  // With no profile open there are no preferences to read, and no reason is given.
  EXPECT_EQ(backend.calls_blocked_reason(), std::nullopt);
  ASSERT_TRUE(open("aaa", "private").has_value());
  EXPECT_EQ(backend.calls_blocked_reason(), std::nullopt);

  put(store_of(*backend.db), "privacy_prefs_v1", base::as_bytes(R"({"calls_enabled":false})"));
  EXPECT_EQ(backend.calls_blocked_reason(), std::string(kCallsOffByPrivacy));
  // An empty object stands for the default preferences, which allow calls, so that the proxy rows
  // below are judged on their own.
  put(store_of(*backend.db), "privacy_prefs_v1", base::as_bytes("{}"));

  // The ICE settings as they are stored: the relay-only switch and the TURN servers' addresses.
  auto ice = [](bool forced, std::vector<std::string> turn_urls) {
    IceConfig config{.force_relay = forced};
    // Each text becomes a server of its own, so two texts make two servers.
    for (auto& urls : turn_urls) config.turn.push_back({.urls = std::move(urls)});
    return config;
  };
  // With a proxy both used and required, calls pass only if relaying is forced and some TURN
  // address is not blank. Row two forces it with blanks alone and is blocked, row three has an
  // address without forcing, and row four passes because a real address stands beside the blank
  // one. The last two rows switch off one half of the proxy condition and need no TURN server.
  struct Row {
    PersistedSettings settings;
    IceConfig ice;
    bool blocked;
  } rows[] = {
      {{.use_proxy = true, .proxy_required = true}, {}, true},
      {{.use_proxy = true, .proxy_required = true}, ice(true, {"  "}), true},
      {{.use_proxy = true, .proxy_required = true}, ice(false, {"turn:turn.example"}), true},
      {{.use_proxy = true, .proxy_required = true}, ice(true, {" ", "turn:turn.example"}), false},
      {{.use_proxy = false, .proxy_required = true}, {}, false},
      {{.use_proxy = true, .proxy_required = false}, {}, false},
  };
  for (const Row& row : rows) {
    // Both blobs are written anew for each row, so no row leans on the settings of the one before.
    testing::store_relay_settings(*backend.db, row.settings);
    put(store_of(*backend.db), kIceConfigKey, base::as_bytes(wire_json::to_json(row.ice)));
    auto reason = backend.calls_blocked_reason();
    EXPECT_EQ(reason.has_value(), row.blocked);
    if (reason) {
      EXPECT_EQ(*reason, kCallsNeedTurnUnderTor);
    }
  }

  // The last row left calls allowed, so this reason comes from the kind alone. It is the same one
  // the privacy switch gives.
  put(store_of(*backend.db), "account_kind", base::as_bytes("max"));
  EXPECT_EQ(backend.calls_blocked_reason(), std::string(kCallsOffByPrivacy));
}

// The own mailbox's jobs and reads take the core's route: the saved relay, else the first relay of
// the mailbox's swarm; a job waits for an interrupted identity rotation to be recovered, a read
// does not.
TEST_F(Session, TheOwnMailboxsRouteIsTheCores) {
  EXPECT_FALSE(backend.own_jobs_routed());
  EXPECT_FALSE(backend.walk_transport());
  ASSERT_TRUE(open("aaa", "open").has_value());
  put(store_of(*backend.db), "my_mailbox", base::as_bytes("mb"));
  // A mailbox alone is not enough: with no saved relay and no swarm there is no relay to send to.
  EXPECT_FALSE(backend.own_jobs_routed());
  EXPECT_EQ(backend.own_route().relay, "");

  // The blank first entry is passed over, so the route is the second one.
  services.relays.swarm = std::vector<std::string>{"  ", "https://r2.example"};
  services.calls.clear();
  EXPECT_TRUE(backend.own_jobs_routed());
  // The exact list fixes the order as well: the pins are remembered before the swarm of mailbox mb
  // is asked for.
  EXPECT_EQ(services.calls, (Strings{"remember-pins", "swarm-bases mb"}));
  EXPECT_EQ(backend.own_route().relay, "https://r2.example");

  // The swarm is still set here, so this shows that a saved relay wins over it.
  testing::store_relay_settings(*backend.db, PersistedSettings{.relay_url = "https://own.example"});
  EXPECT_EQ(backend.own_route().relay, "https://own.example");

  put(store_of(*backend.db), "reg_rotation_recovery_pending.v1", base::Bytes{1});
  EXPECT_FALSE(backend.own_jobs_routed());
  // A read still reaches the network while a rotation waits to be recovered.
  EXPECT_EQ(backend.own_route().relay, "https://own.example");
  // The entry is still there but holds 0, so the value decides and not the presence of the key.
  put(store_of(*backend.db), "reg_rotation_recovery_pending.v1", base::Bytes{0});
  EXPECT_TRUE(backend.own_jobs_routed());
}

TEST_F(Session, StoredTextsAndIds) {
  EXPECT_EQ(backend.my_mailbox(), "");
  EXPECT_EQ(backend.active_profile_id(), "default");
  ASSERT_TRUE(open("aaa", "open").has_value());
  put(store_of(*backend.db), "my_mailbox", base::as_bytes("mailbox-1"));
  // The byte 0xc3 opens a two-byte UTF-8 sequence and stands here alone, so the value is no text.
  // It reads as empty, just as for bob, who has no entry.
  put(store_of(*backend.db), "mb:alice", base::Bytes{0xc3});
  EXPECT_EQ(backend.my_mailbox(), "mailbox-1");
  EXPECT_EQ(backend.chat_mailbox("alice"), "");
  EXPECT_EQ(backend.chat_mailbox("bob"), "");
  EXPECT_EQ(backend.user_privacy_prefs(), core_policy::privacy::PrivacyPrefs{});
  EXPECT_EQ(backend.active_profile_id(), "aaa");
  // A directory name that is not valid UTF-8 cannot be given out as an id, so the answer falls
  // back to the one used before any profile was opened.
  backend.profile_dir = root() / "profiles" / "\xff\xfe";
  EXPECT_EQ(backend.active_profile_id(), "default");
}

TEST(Networks, LabelsAndProfileNetwork) {
  using Network = messenger_app::face::ProfileNetwork;
  // Letter case is ignored but the whole label has to match: "main" is no short form of "mainnet"
  // and goes to the test network, as the empty label does.
  struct Row {
    const char* label;
    Network network;
  } rows[] = {{"mainnet", Network::Mainnet}, {"MaInNeT", Network::Mainnet},
              {"DEVNET", Network::Devnet},   {"regtest", Network::Devnet},
              {"testnet", Network::Testnet}, {"main", Network::Testnet},
              {"", Network::Testnet}};
  for (const Row& row : rows) EXPECT_EQ(network_of(row.label), row.network) << row.label;
}

class ProfileNetwork : public testing::StateRootFixture {};

TEST_F(ProfileNetwork, FromTheMetadataFile) {
  // No profile is opened here, so the network is read from the file while the backend is locked.
  Backend backend(root(), root(), {}, keystore, services.session(), services);
  EXPECT_EQ(profile_network(backend), "testnet");
  testing::write_text(root() / "profile.meta.json", R"({"network":3})");
  // A number in place of a text counts as no network and gives the default, while the empty text
  // below is a text and is returned as it is.
  EXPECT_EQ(profile_network(backend), "testnet");
  testing::write_text(root() / "profile.meta.json", R"({"network":""})");
  EXPECT_EQ(profile_network(backend), "");
  testing::write_text(root() / "profile.meta.json", R"({"network":"Mainnet"})");
  // The label keeps the letter case of the file; network_of is what ignores it.
  EXPECT_EQ(profile_network(backend), "Mainnet");
}

}  // namespace
}  // namespace app_lib
