// A stand-in for a running messaging worker, for the tests of what holds one: it runs no thread
// and no job; its stop flag is raised when it is dropped, its events come from the feed the test
// keeps (which several workers may share), its wipe handle is the test's, and a mailbox refresh
// and its drop are told to the test through `on_refresh` and `on_drop`. Used by one thread at a
// time (the wipe handle from any).
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "messenger_app/face/testing/stop_switch.h"
#include "messenger_app/face/worker.h"

namespace messenger_app::face::testing {

// The events fake workers hand out through try_recv, oldest first; set, `broken_recv` is thrown
// as the text of a worker whose channel broke.
struct WorkerFeed {
  std::deque<Event> events;
  std::optional<std::string> broken_recv;
};

class FakeWorker final : public Worker {
 public:
  FakeWorker(std::filesystem::path profile_dir, WorkerFeed& feed)
      : profile_dir_(std::move(profile_dir)), feed_(feed) {}
  ~FakeWorker() override {
    flags_->raise_stop();
    if (on_drop) on_drop();
  }

  // The wipe handle it hands out; unset, one that wipes nothing and succeeds.
  WipeHandle wipe;
  std::function<void()> on_refresh;
  std::function<void()> on_drop;

  const std::filesystem::path& profile_dir() const override { return profile_dir_; }
  std::shared_ptr<const StopFlag> stop_flag() const override { return flags_; }
  WipeHandle wipe_handle() const override {
    if (wipe) return wipe;
    return [](WipeChoice) -> WipeReply { return base::ok(); };
  }
  std::optional<Event> try_recv() override {
    if (feed_.broken_recv) throw std::runtime_error(*feed_.broken_recv);
    if (feed_.events.empty()) return std::nullopt;
    Event event = std::move(feed_.events.front());
    feed_.events.pop_front();
    return event;
  }
  void refresh_mailbox() override {
    if (on_refresh) on_refresh();
  }

 private:
  std::filesystem::path profile_dir_;
  WorkerFeed& feed_;
  std::shared_ptr<StopSwitch> flags_ = std::make_shared<StopSwitch>();
};

}  // namespace messenger_app::face::testing
