// When a worker asks the relays again whether they still take this computer's prekey bundle.
// The identity's phrase may have been restored on another computer since the worker published
// at its start: that computer's bundle then replaces this one's, and only a publication learns
// it (the relays answer it "superseded"). Asked soon after a text went to a contact, so that
// what is written here is not shown as on its way to a contact who may hear only the other
// computer now, and at an idle pace otherwise. Owned by the worker loop; worker thread only.
#pragma once

#include <chrono>

namespace messenger_app::runtime {

class OwnBundleCheck {
 public:
  using Clock = std::chrono::steady_clock;
  // The least time between two checks after a text went out, and without one.
  static constexpr Clock::duration kAfterText = std::chrono::seconds(30);
  static constexpr Clock::duration kIdle = std::chrono::minutes(10);

  // `published` is when the worker's own first publication went out (its start).
  explicit OwnBundleCheck(Clock::time_point published) : last_(published) {}

  // A text or file went to a contact's relays.
  void text_sent() { after_text_ = true; }
  // Whether a check is due at `now`; once answered true, it counts as made then.
  bool take(Clock::time_point now) {
    if (now - last_ < (after_text_ ? kAfterText : kIdle)) return false;
    last_ = now;
    after_text_ = false;
    return true;
  }

 private:
  Clock::time_point last_;
  bool after_text_ = false;
};

}  // namespace messenger_app::runtime
