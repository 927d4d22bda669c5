// NetworkActivity: the one gate per desktop process that keeps network work and changes of the
// relay or proxy settings apart. Every network operation holds a NetworkLease while it runs; a
// settings change is applied only while no lease is held, and one that arrives while leases
// are held waits in a one-place queue (a newer change replaces it) until the network is idle.
// While a change is applied or queued no new lease is handed out, so the network drains.
// Copies share one gate; every operation is thread-safe (one mutex, never held across a sleep).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

namespace messenger_app::runtime {

// The relay settings as the settings command received and checked them; the gate stores and
// hands them back without reading them.
struct QueuedNetworkChange {
  std::string relay_address;
  std::string socks5_address;
  std::string profile_dir;  // the identity that was active when the change was asked for
  bool use_proxy = false;
  bool proxy_required = false;
  bool operator==(const QueuedNetworkChange&) const = default;
};

// What the relay settings view shows of the queue.
struct QueuedNetworkView {
  struct Queued {
    std::string relay_address;
    bool use_proxy = false;
    std::string socks5_address;
    bool proxy_required = false;
    std::string profile_dir;  // shown only to that identity
    bool operator==(const Queued&) const = default;
  };
  std::optional<Queued> queued;
  std::optional<std::string> outcome;  // of the last queued change or of its time-out
  bool operator==(const QueuedNetworkView&) const = default;
};

// The outcome set when a queued change did not find the network idle within its limit.
inline constexpr std::string_view kQueuedChangeTimedOut =
    "обмен не закончился за отведённое время; повторите сохранение";

// The steady clock and the sleep that take_queued_when_idle polls with; tests inject a clock
// whose sleep advances it.
struct GateClock {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
  static GateClock system();
};

class NetworkActivity {
  struct Gate;

 public:
  // Held by one network operation; releasing it (by dropping) ends that operation's share.
  class Lease {
   public:
    Lease(Lease&&) noexcept = default;
    Lease& operator=(Lease&&) noexcept;
    ~Lease();

   private:
    friend class NetworkActivity;
    explicit Lease(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}
    void release();
    std::shared_ptr<Gate> gate_;
  };

  // Held while one settings change is applied; no lease is handed out until it is dropped.
  class Change {
   public:
    Change(Change&&) noexcept = default;
    Change& operator=(Change&&) noexcept;
    ~Change();

   private:
    friend class NetworkActivity;
    explicit Change(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}
    void release();
    std::shared_ptr<Gate> gate_;
  };

  // The answer of admit_change: apply now under `change`, or wait in the queue.
  struct Admission {
    std::optional<Change> apply_now;
    bool first_notice = false;  // queued, and the interface has not been told yet
  };

  explicit NetworkActivity(GateClock clock = GateClock::system());

  // A lease, or nothing while a change is applied or queued; the caller retries.
  std::optional<Lease> try_enter() const;
  // Applies at once when the network is idle and nothing is queued; queues otherwise.
  Admission admit_change(QueuedNetworkChange change) const;
  // Blocks, polling every 10 ms, until the queued change can be applied: answers it with its
  // guard; nothing when the queue is empty, or when `limit` passed first (the change is then
  // dropped and the outcome says so), or once `stop` is raised (the program is ending: the
  // change is dropped unapplied and the last outcome stays).
  std::optional<std::pair<Change, QueuedNetworkChange>> take_queued_when_idle(
      std::chrono::milliseconds limit, std::stop_token stop = {}) const;
  // Stores the outcome of the applied queued change; true when another change waits.
  bool finish_queued(std::optional<std::string> outcome) const;
  // Drops the queued change, if any, without applying it (nothing will wait for the network
  // on its behalf); `outcome` says why.
  void drop_queued(std::string outcome) const;
  QueuedNetworkView queued_view() const;

 private:
  std::shared_ptr<Gate> gate_;
};

using NetworkLease = NetworkActivity::Lease;
using NetworkChange = NetworkActivity::Change;

}  // namespace messenger_app::runtime
