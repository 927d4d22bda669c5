// Worker: the handle of one identity's running messaging worker, as the desktop holds it. The
// core's session starts it (Session::start_worker) and dropping it stops the worker and joins
// its thread; what the worker reports is drained from it as events (events.h). An interface, so
// that a test's session hands out workers of its own (testing/fake_worker.h); the core's
// families take only the workers the core's session started. The jobs posted to
// it are operations of the families they belong to, which take the handle: the sends, syncs, calls
// and cover traffic in Texts, the group and MLS jobs in Groups, the account's devices in Devices,
// the payment reads and the relay stake in Wallet, a contact's request and changed key in
// Contacts, the identity's rotation in Rotation, the registration of a layer and its
// confirmations in Registration.
//
// The records the worker is started with and hands out come with it: the stop flag it shares, the
// reply channel of a key acceptance, the refreshes it runs, the fetch cycle on the worker's own
// clock with what the program shows it, a job's relay, a post's refusal, a delete's outcome and
// the data wipe; the network gate it shares is in network_gate.h. Used under the desktop's state
// lock, by one thread at a time; the stop flag, a wipe handle and the shown session from any
// thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"
#include "base/secret.h"
#include "messenger_app/face/errors.h"
#include "messenger_app/face/events.h"
#include "messenger_app/face/network_gate.h"
#include "messenger_app/face/profile.h"
#include "messenger_app/face/transport.h"

namespace messenger_app::face {

// The worker's stop flag: raised once it is told to stop (background work for the identity reads
// it to give up); any thread.
class StopFlag {
 public:
  virtual ~StopFlag() = default;
  virtual bool stop_raised() const = 0;
};
// Nothing when a send was stored (and, for sends, posted); else its refusal code. A refusal
// leaves the person's text unsent, so the compiler refuses a call that drops it unread.
struct [[nodiscard]] Refusal : std::optional<std::string_view> {
  using std::optional<std::string_view>::optional;
  Refusal(std::optional<std::string_view> code) : std::optional<std::string_view>(code) {}
  bool operator==(const Refusal&) const = default;
};
// The worker's one reply to a trust job once it has run: nothing when a changed key was taken,
// and always nothing for a contact request accepted or declined (its outcome is seen in the
// contact's trust); else why the changed key was not taken.
using TrustReply = std::optional<std::string>;
// How a wait for that reply ended without one: the time passed first, or the worker dropped it.
enum class RecvEnd { Empty, Disconnected };
// The wait for that reply, kept by the command that asked and waited on off the desktop's state
// lock.
class TrustWait {
 public:
  virtual ~TrustWait() = default;
  virtual std::variant<TrustReply, RecvEnd> recv_for(std::chrono::steady_clock::duration limit) = 0;
};
// What a delete did: no message had that id; no relay had taken it, and nothing will send it
// now; it had left (or had come in), and only this device's copy is gone.
enum class Deletion { NotStored, NeverSent, ThisDeviceOnly };
// A Retry of a row that is neither a text nor a file the worker keeps.
inline constexpr std::string_view kRefusedNotRetryable = "send-not-retryable";
// What a data wipe erases, its outcome, and the wipe through a running worker (usable after the
// worker has gone; any thread).
struct WipeChoice {
  bool messages = false;
  bool contacts = false;
  bool groups = false;
};
using WipeReply = base::Result<void, Error>;
using WipeHandle = std::function<WipeReply(WipeChoice)>;

// The onion proxy as the program shows it: its SOCKS address, and the check whether its process
// still runs (empty: it runs for as long as it is shown), which any thread may call.
struct ShownOnionProxy {
  std::string url;
  std::function<bool()> running;
};

// What the program shows, as every worker it starts reads it before each round of its fetch
// cycle: the identity whose worker is the active one (none while the session is locked), and the
// onion proxy the program runs. The program shows each where it changes (a session opened, locked
// or switched to a standby identity; the proxy held or dropped), and a worker reads it on its own
// thread without waiting for the program. Made by the core (Session::make_shown_session), once by
// the desktop's state, and shared by every worker it starts; every operation is thread-safe.
class ShownSession {
 public:
  virtual ~ShownSession() = default;

  virtual void show_identity(std::optional<std::filesystem::path> profile_dir) = 0;
  virtual void show_onion_proxy(std::optional<ShownOnionProxy> proxy) = 0;
  // Whether `profile_dir` is the active identity's directory (compared lexically normalised).
  virtual bool shows_identity(const std::filesystem::path& profile_dir) const = 0;
  // The proxy shown, asked now whether it still runs; nothing while none is shown.
  virtual std::optional<OnionProxy> onion_proxy() const = 0;
};

// The fetch cycle the core runs on the worker's own clock: each round, unless a relay-settings
// change holds the network, the worker is told to stop or `shown` shows another identity as the
// active one (a standby identity's worker, a locked session, a switched profile), the core takes
// the profile's relay route (Relays::relay_route) over the worker's own store under the onion
// proxy `shown` shows, settles the relays and posts to the worker its account mail fetch, its
// group sync and, with the identity's cover traffic on, one cover envelope. The program hears
// whether the round's mail fetch found a relay for the own mailbox (`mail_fetch_posted`, on the
// worker's thread: the chain walks such a fetch occasions), and may not wait for the worker
// there. `next_delay` draws the wait until the next round.
struct FetchCycle {
  std::shared_ptr<const ShownSession> shown;
  std::function<void(bool relay_found)> mail_fetch_posted;
  std::function<std::chrono::milliseconds()> next_delay;
};

// The desktop's refreshes and transport rule over an open profile, which a worker runs on its
// thread over its own store.
using ProfileRefresh = std::function<void(Profile&, const StopFlag&)>;
using ProfileTransportPolicy = std::function<TransportConfig(Profile&, const TransportConfig&)>;

// What a worker is started with: the identity's directory and keys; the mailbox refresh it runs
// when its turn comes in the refresh budget every worker of the program shares, and the one it
// runs once after its start (either none: not run); the network gate (none: its network work
// waits for no settings change); the rule that replaces a job's transport before it runs (none:
// jobs keep theirs) and the fetch cycle (none, or one without `shown`: it fetches only when
// asked).
struct WorkerStart {
  std::filesystem::path profile_dir;
  const base::Secret<32>& database_key;
  const base::Secret<32>& history_key;
  ProfileRefresh mailbox_refresh;
  ProfileRefresh after_unlock;
  std::shared_ptr<NetworkActivity> network_activity;
  ProfileTransportPolicy transport_policy;
  std::optional<FetchCycle> fetch_cycle;
};

class Worker {
 public:
  virtual ~Worker() = default;

  // The directory of the identity it works for.
  virtual const std::filesystem::path& profile_dir() const = 0;
  virtual std::shared_ptr<const StopFlag> stop_flag() const = 0;
  virtual WipeHandle wipe_handle() const = 0;
  // The next event the worker reported, without waiting; nothing when none is queued.
  virtual std::optional<Event> try_recv() = 0;
  // A mailbox refresh (the relay list of the identity's mailbox read again).
  virtual void refresh_mailbox() = 0;
};

}  // namespace messenger_app::face
