/*
 * Keeps leases and settings changes apart through one Gate, which the NetworkActivity copies and
 * the guards share. A change that admit_change cannot apply at once is stored there, then fetched
 * by take_queued_when_idle and closed by finish_queued, whose true answer means another take is
 * needed. Dropping a Lease or Change updates the gate, which is what the polling loop waits to
 * see.
 */
#include "messenger_app/runtime/network_activity.h"

#include <cstdint>
#include <mutex>
#include <thread>

namespace messenger_app::runtime {

// active above zero and change_active never hold together; a queued change can coexist with
// either.
struct NetworkActivity::Gate {
  explicit Gate(GateClock c) : clock(std::move(c)) {}
  const GateClock clock;
  std::mutex mutex;
  std::optional<QueuedNetworkChange> queued;  // guarded by mutex
  std::optional<std::string> outcome;         // guarded by mutex
  uint64_t active = 0;                        // guarded by mutex
  bool change_active = false;                 // guarded by mutex
  bool notice_given = false;                  // guarded by mutex
};

GateClock GateClock::system() {
  return {[] { return std::chrono::steady_clock::now(); },
          [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }};
}

NetworkActivity::NetworkActivity(GateClock clock)
    : gate_(std::make_shared<Gate>(std::move(clock))) {}

void NetworkActivity::Lease::release() {
  if (!gate_) return;
  std::lock_guard lock(gate_->mutex);
  if (gate_->active > 0) --gate_->active;
  gate_.reset();
}

NetworkActivity::Lease& NetworkActivity::Lease::operator=(Lease&& other) noexcept {
  if (this != &other) {
    // The old share is given back first; overwriting gate_ alone would leave active too high and
    // the network never idle.
    release();
    gate_ = std::move(other.gate_);
  }
  return *this;
}

NetworkActivity::Lease::~Lease() { release(); }

void NetworkActivity::Change::release() {
  if (!gate_) return;
  std::lock_guard lock(gate_->mutex);
  gate_->change_active = false;
  gate_.reset();
}

NetworkActivity::Change& NetworkActivity::Change::operator=(Change&& other) noexcept {
  if (this != &other) {
    release();
    gate_ = std::move(other.gate_);
  }
  return *this;
}

NetworkActivity::Change::~Change() { release(); }

std::optional<NetworkLease> NetworkActivity::try_enter() const {
  std::lock_guard lock(gate_->mutex);
  if (gate_->change_active || gate_->queued) return std::nullopt;
  ++gate_->active;
  // Moving the temporary into the result empties its gate_, so its destructor neither lowers the
  // count nor locks the mutex still held here.
  return Lease(gate_);
}

NetworkActivity::Admission NetworkActivity::admit_change(QueuedNetworkChange change) const {
  std::lock_guard lock(gate_->mutex);
  gate_->outcome.reset();
  if (gate_->change_active || gate_->active > 0 || gate_->queued) {
    gate_->queued = std::move(change);
    Admission queued;
    // True for the first change queued, false for its replacements. It is also false for one
    // queued while a taken change is being applied, since notice_given stays set until
    // finish_queued finds the queue empty.
    queued.first_notice = !gate_->notice_given;
    gate_->notice_given = true;
    return queued;
  }
  gate_->change_active = true;
  return {.apply_now = Change(gate_)};
}

std::optional<std::pair<NetworkChange, QueuedNetworkChange>> NetworkActivity::take_queued_when_idle(
    std::chrono::milliseconds limit, std::stop_token stop) const {
  // Read once, so a replacement does not restart the limit: with 100 ms, one arriving after 80 ms
  // has about 20 ms left.
  const auto start = gate_->clock.now();
  std::unique_lock lock(gate_->mutex);
  for (;;) {
    if (!gate_->queued) {
      gate_->notice_given = false;
      return std::nullopt;
    }
    // Tested ahead of the limit, so even a limit of zero takes the change when the network is
    // already idle.
    if (!gate_->change_active && gate_->active == 0) {
      // Set under the same lock that empties the queue, leaving no moment in which try_enter could
      // hand out a lease.
      gate_->change_active = true;
      QueuedNetworkChange change = std::move(*gate_->queued);
      gate_->queued.reset();
      return std::make_pair(Change(gate_), std::move(change));
    }
    if (stop.stop_requested()) {
      gate_->queued.reset();
      gate_->notice_given = false;
      return std::nullopt;
    }
    if (gate_->clock.now() - start >= limit) {
      gate_->queued.reset();
      gate_->outcome = std::string(kQueuedChangeTimedOut);
      gate_->notice_given = false;
      return std::nullopt;
    }
    // Leases need this mutex to be released; everything is checked again after the sleep because
    // the queue may have been replaced or dropped.
    lock.unlock();
    gate_->clock.sleep(std::chrono::milliseconds(10));
    lock.lock();
  }
}

// Does not clear change_active: the Change guard must be dropped before the next take, or that
// take keeps polling.
bool NetworkActivity::finish_queued(std::optional<std::string> outcome) const {
  std::lock_guard lock(gate_->mutex);
  gate_->outcome = std::move(outcome);
  if (!gate_->queued) gate_->notice_given = false;
  return gate_->queued.has_value();
}

// A change already being applied is not affected; a polling take finds the queue empty and returns
// nothing, keeping this outcome.
void NetworkActivity::drop_queued(std::string outcome) const {
  std::lock_guard lock(gate_->mutex);
  gate_->queued.reset();
  gate_->outcome = std::move(outcome);
  gate_->notice_given = false;
}

QueuedNetworkView NetworkActivity::queued_view() const {
  std::lock_guard lock(gate_->mutex);
  QueuedNetworkView view{.outcome = gate_->outcome};
  if (gate_->queued)
    view.queued =
        QueuedNetworkView::Queued{gate_->queued->relay_address, gate_->queued->use_proxy,
                                  gate_->queued->socks5_address, gate_->queued->proxy_required,
                                  gate_->queued->profile_dir};
  return view;
}

}  // namespace messenger_app::runtime
