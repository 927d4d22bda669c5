// The desktop program's session: `Backend` holds everything that belongs to the open session
// (the active profile's store, worker and history key, the standby identities, the shared
// refresh budget and network gate), and `AppState` is the one lock around it, created once by
// the set-up sequence and kept in the application handle's managed state for the life of the
// process. Every command reaches the Backend only through AppState::lock; a text's send and its
// retry reach the open identity through the core, which takes the same lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app_lib/ghost_draft.h"
#include "app_lib/picked_files.h"
#include "app_lib/state_root.h"
#include "base/result.h"
#include "base/secret.h"
#include "core_policy/privacy.h"
#include "messenger_app/face/devices.h"
#include "messenger_app/face/open_identity.h"
#include "messenger_app/face/session.h"
#include "messenger_app/face/transport.h"
#include "messenger_app/face/worker.h"
#include "process/child.h"

namespace app_lib {

class UnlockSteps;

// One unlocked sibling identity of the active profile. Dropping it closes its store, then
// shuts its worker down.
struct StandbySession {
  std::string id;
  std::filesystem::path dir;
  std::optional<messenger_app::face::Profile> db;
  std::unique_ptr<messenger_app::face::Worker> worker;
  std::optional<base::Secret<32>> history_key;

  StandbySession() = default;
  StandbySession(StandbySession&&) noexcept;
  StandbySession& operator=(StandbySession&&) noexcept;
  ~StandbySession();
};

// The running onion SOCKS proxy; dropping it runs `stop`, which kills and reaps the process.
// `exited`, when given, tells whether the process has ended on its own; the workers' fetch
// rounds ask it on their own threads, so it must be safe to call from any thread.
struct ArtiProc {
  std::string proxy_url;
  std::function<void()> stop;
  std::function<bool()> exited;

  ArtiProc(std::string url, std::function<void()> stop_process,
           std::function<bool()> process_exited = {})
      : proxy_url(std::move(url)),
        stop(std::move(stop_process)),
        exited(std::move(process_exited)) {}
  ArtiProc(ArtiProc&& other) noexcept
      : proxy_url(std::move(other.proxy_url)),
        stop(std::exchange(other.stop, {})),
        exited(std::exchange(other.exited, {})) {}
  ArtiProc& operator=(ArtiProc&&) = delete;
  ~ArtiProc() {
    if (stop) stop();
  }
  bool running() const { return !exited || !exited(); }
};

// The onion proxy the session holds (Backend::arti), shown to its workers as it is held and
// dropped, so that a worker's fetch round and a command's route take the one proxy held here.
// Under the AppState lock.
class HeldOnionProxy {
 public:
  explicit HeldOnionProxy(std::shared_ptr<messenger_app::face::ShownSession> shown)
      : shown_(std::move(shown)) {}
  HeldOnionProxy(HeldOnionProxy&&) = delete;
  ~HeldOnionProxy() { reset(); }

  template <class... Args>
  ArtiProc& emplace(Args&&... args) {
    reset();
    ArtiProc& held = proc_.emplace(std::forward<Args>(args)...);
    std::function<bool()> running;
    if (held.exited) running = [exited = held.exited] { return !exited(); };
    shown_->show_onion_proxy(messenger_app::face::ShownOnionProxy{held.proxy_url, running});
    return held;
  }
  void reset() {
    if (!proc_) return;
    shown_->show_onion_proxy(std::nullopt);
    proc_.reset();
  }
  bool has_value() const { return proc_.has_value(); }
  explicit operator bool() const { return has_value(); }
  const ArtiProc& operator*() const { return *proc_; }
  const ArtiProc* operator->() const { return &*proc_; }

 private:
  std::shared_ptr<messenger_app::face::ShownSession> shown_;
  std::optional<ArtiProc> proc_;
};

// The personal relay's base address and admin token while it is started.
struct PersonalRelayAccess {
  std::string base_url;
  base::SecretBytes admin_token;
};

// The helper programs the session started and holds: the Tor daemon, the personal relay and the
// Tor process of its hidden service. They survive a lock; the program ends without dropping the
// Backend, so they outlive it too (a dropped handle kills and reaps its process).
struct HelperProcesses {
  uint16_t tor_socks_port = 9050;  // where the Tor daemon is asked to listen and is probed
  std::optional<process::Child> tor;
  std::optional<process::Child> personal_relay;
  std::optional<PersonalRelayAccess> personal_relay_access;
  std::optional<process::Child> hidden_service;
};

// A relay base URL and how to reach it, as the core's routes give it.
using messenger_app::face::RelayTarget;

inline constexpr std::string_view kCallsOffByPrivacy =
    "звонки отключены настройками приватности (в «Vazovo» — всегда)";
inline constexpr std::string_view kCallsNeedTurnUnderTor =
    "приватный режим (Tor): прямой P2P-звонок раскрыл бы IP в обход прокси. Настройте "
    "TURN-сервер с режимом «только relay» в Настройках, чтобы включить защищённые звонки.";
inline constexpr std::string_view kNoRelayConfigured = "не настроен relay (вкладка Настройки)";
// A send or a call to a chat whose peer mailbox is unknown.
inline constexpr std::string_view kNoRecipientMailbox = "у чата не задан mailbox получателя";

struct Backend {
  Backend(std::filesystem::path state_dir, std::filesystem::path profile_dir,
          std::vector<std::filesystem::path> config_dirs, messenger_app::face::Keystore& keystore,
          messenger_app::face::Session& session, UnlockSteps& unlock_steps);
  Backend(Backend&&) = delete;
  ~Backend();

  std::filesystem::path state_dir;
  std::filesystem::path profile_dir;  // the state root itself for the profile "default"
  // What the session shows every worker it starts (the active identity, the onion proxy),
  // which their fetch rounds read without the lock.
  std::shared_ptr<messenger_app::face::ShownSession> shown_session;
  // The active identity's store and worker, kept where the core reaches them under the lock
  // (AppState::lock takes its mutex); `db` and `worker` name its two.
  messenger_app::face::OpenIdentity open;
  std::optional<messenger_app::face::Profile>& db;  // absent while the session is locked
  std::unique_ptr<messenger_app::face::Worker>& worker;
  HeldOnionProxy arti;
  HelperProcesses helpers;
  std::vector<StandbySession> standby;
  // The gate of this state's network work, which every worker it starts shares.
  std::shared_ptr<messenger_app::face::NetworkActivity> network_activity;
  std::vector<std::filesystem::path> config_dirs;
  std::optional<std::pair<std::string, uint64_t>> attachment_limit_cache;
  std::optional<base::Secret<32>> history_key;  // present only while `db` is
  std::optional<GhostDraft> ghost_draft;        // the pending Vazovo wizard; a lock keeps it
  // The new device's side of a device link, in memory only: the link from its start until a
  // profile is made of it, and the enrollment of the last answer it accepted.
  std::unique_ptr<messenger_app::face::DeviceLink> pairing_link;
  std::optional<messenger_app::face::LinkEnrollment> accepted_enrollment;

  // Not session state: where the registry key lives, the core's session and the desktop
  // program's own start-up and unlock steps.
  messenger_app::face::Keystore& keystore;
  messenger_app::face::Session& session;
  UnlockSteps& unlock_steps;
  // The program's part of the fetch cycle of the worker of a profile directory (the chain walks
  // its mail fetch occasions), which the core runs on that worker's clock at the pace of
  // next_fetch_delay over shown_session. Set by the program's start; without it the workers fetch
  // only when a command asks.
  std::function<messenger_app::face::FetchCycle(const std::filesystem::path&)> fetch_cycle_of;

  // The core's session, which the commands ask the core through.
  messenger_app::face::Session& face() const { return session; }

  bool locked() const { return !db.has_value(); }
  // Whether `profile`'s store is the one open: false while locked and once another profile has
  // been opened, for work begun on `profile` that comes back to write.
  bool is_open_profile(const std::filesystem::path& profile) const {
    return db.has_value() && same_profile_dir(profile_dir, profile);
  }
  // The open store of the profile in `dir`: the active one, else that of a standby session;
  // null when neither holds it open.
  messenger_app::face::Profile* open_store_of(const std::filesystem::path& dir);

  // The own mailbox as the core keeps it, and the stored mailbox of a contact ("mb:<contact>");
  // empty when locked, absent or not UTF-8.
  std::string my_mailbox();
  std::string chat_mailbox(std::string_view contact_id);
  // The enforced privacy regime: false while locked; with a store open, the core's answer for
  // its account kind (Profiles::enforced_room: no kind stored or a blank one is the standard
  // regime; a kind that cannot be read or is not recognised is the enforced one).
  bool privacy_room();
  core_policy::privacy::PrivacyPrefs user_privacy_prefs();
  // "default" for the state root, else the last component of profile_dir ("default" when it is
  // not UTF-8).
  std::string active_profile_id() const;
  // The program's onion proxy as the core's routes take it (as shown to the workers); none while
  // the program runs none.
  std::optional<messenger_app::face::OnionProxy> onion_proxy() const {
    return shown_session->onion_proxy();
  }
  // The relay and the way there: with a store open, the core's route of the profile under the
  // program's onion proxy; while locked, no relay, and for a directory that holds a profile a
  // required proxy that is not given, so that nothing is sent until it is unlocked.
  RelayTarget relay_target();
  // What the core chooses for the open profile's own work under onion_proxy(): where its
  // look-ups and its registration's documents go (Relays::own_route, only with a store open), the
  // way its requests that are no relay job go out (Relays::request_transport; while locked, the
  // way of relay_target), the way its chain walks go (Relays::walk_transport, none while locked),
  // and whether a job for its own mailbox finds its relay (Relays::own_jobs_routed, false while
  // locked).
  RelayTarget own_route();
  messenger_app::face::TransportConfig request_transport();
  std::optional<messenger_app::face::TransportConfig> walk_transport();
  bool own_jobs_routed();
  std::optional<std::string> calls_blocked_reason();
};

// The one lock around the Backend.
class AppState {
 public:
  template <class... Args>
  explicit AppState(Args&&... args) : backend_(std::forward<Args>(args)...) {}

  class Locked {
   public:
    Backend& operator*() { return backend_; }
    Backend* operator->() { return &backend_; }

   private:
    friend class AppState;
    Locked(std::unique_lock<std::mutex> lock, Backend& backend)
        : lock_(std::move(lock)), backend_(backend) {}
    std::unique_lock<std::mutex> lock_;
    Backend& backend_;
  };

  Locked lock() { return Locked(std::unique_lock(backend_.open.mutex), backend_); }
  // The core's session, for work that touches no session state: the Backend is given it once
  // and never changes it, so it is reached without the lock.
  messenger_app::face::Session& session() { return backend_.session; }
  // The open identity, for a command that needs nothing else of the state: the core takes its
  // lock (the one above) itself. Never handed to the core with the lock held.
  messenger_app::face::OpenIdentity& open_identity() { return backend_.open; }
  // What the person chose in the file dialogs; its own lock, not the session's.
  PickedFiles& picked_files() { return picked_files_; }
  // The lock when it is free at once; nothing while another thread holds it.
  std::optional<Locked> try_lock() {
    std::unique_lock lock(backend_.open.mutex, std::try_to_lock);
    if (!lock.owns_lock()) return std::nullopt;
    return Locked(std::move(lock), backend_);
  }

 private:
  Backend backend_;  // guarded by the mutex of its open identity
  PickedFiles picked_files_;
};

// Closes the active identity: no identity shown any more, then its worker, its store and its
// history key. The standby sessions, directories, children, the proxy and the shared handles stay.
void close_active_identity(Backend& backend);
// Closes the session: the active identity, then every standby session.
void lock_backend(Backend& backend);
// The IPC command "lock": lock_backend under the state lock. Never fails.
void lock(AppState& state);

// Opens the session on a freshly unlocked store: remembers the main root fingerprint, lifts a
// legacy backup key, bootstraps the network, shows the identity as the active one, starts the
// worker and takes the store and history key in. Fails only at the fingerprint, leaving the Backend
// untouched and `db` closed. The keys are wiped when it returns.
base::Result<void, std::string> activate(Backend& backend, const std::filesystem::path& profile_dir,
                                         messenger_app::face::Profile db,
                                         base::Secret<32> database_key,
                                         base::Secret<32> history_key);

// Joins the shared refresh budget and starts the messaging worker of an opened identity; the
// worker, or nothing when it could not start.
std::unique_ptr<messenger_app::face::Worker> start_worker(Backend& backend,
                                                          const std::filesystem::path& dir,
                                                          const base::Secret<32>& database_key,
                                                          const base::Secret<32>& history_key);

// The backup network of a label: "mainnet" the main network, "regtest" and "devnet" the
// development network, anything else the test network (ASCII case ignored).
messenger_app::face::ProfileNetwork network_of(std::string_view label);
// The label of a backup network, as network_of reads it back: "mainnet", "testnet" or "devnet".
std::string network_label(messenger_app::face::ProfileNetwork network);
// The "network" text of the active profile's profile.meta.json; "testnet" when there is none.
std::string profile_network(const Backend& backend);

}  // namespace app_lib
