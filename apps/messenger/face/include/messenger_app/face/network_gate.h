// NetworkActivity: the gate that keeps network work and changes of the relay or proxy settings
// apart, as the desktop holds it. Every network operation holds a NetworkLease while it runs; a
// settings change is applied only while no lease is held, under its NetworkChange, and one that
// arrives while leases are held waits in a one-place queue (a newer change replaces it) until
// the network is idle. While a change is applied or queued no new lease is handed out, so the
// network drains. Made by the core (Network::make_network_activity), once by the desktop's state,
// and shared by every worker it starts; every operation is thread-safe.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

namespace messenger_app::face {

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

// The outcome of a queued change that did not find the network idle within its limit.
inline constexpr std::string_view kQueuedChangeTimedOut =
    "обмен не закончился за отведённое время; повторите сохранение";

// What the core keeps for a lease or a change while it is held; destroying it gives it back.
class NetworkHold {
 public:
  virtual ~NetworkHold() = default;
};
// Held by one network operation; dropping it ends that operation's share.
struct NetworkLease {
  std::unique_ptr<NetworkHold> hold;
};
// Held while one settings change is applied; no lease is handed out until it is dropped.
struct NetworkChange {
  std::unique_ptr<NetworkHold> hold;
};

class NetworkActivity {
 public:
  // The answer of admit_change: apply now under `apply_now`, or wait in the queue.
  struct Admission {
    std::optional<NetworkChange> apply_now;
    bool first_notice = false;  // queued, and the interface has not been told yet
  };

  virtual ~NetworkActivity() = default;

  // A lease, or nothing while a change is applied or queued; the caller retries.
  virtual std::optional<NetworkLease> try_enter() = 0;
  // Applies at once when the network is idle and nothing is queued; queues otherwise.
  virtual Admission admit_change(QueuedNetworkChange change) = 0;
  // Blocks, polling every 10 ms, until the queued change can be applied: answers it with its
  // guard; nothing when the queue is empty, or when `limit` passed first (the change is then
  // dropped and the outcome says so), or once `stop` is raised (the program is ending: the
  // change is dropped unapplied and the last outcome stays).
  virtual std::optional<std::pair<NetworkChange, QueuedNetworkChange>> take_queued_when_idle(
      std::chrono::milliseconds limit, std::stop_token stop = {}) = 0;
  // Stores the outcome of the applied queued change; true when another change waits.
  virtual bool finish_queued(std::optional<std::string> outcome) = 0;
  // Drops the queued change, if any, without applying it (nothing will wait for the network on
  // its behalf); `outcome` says why.
  virtual void drop_queued(std::string outcome) = 0;
  virtual QueuedNetworkView queued_view() = 0;
};

}  // namespace messenger_app::face
