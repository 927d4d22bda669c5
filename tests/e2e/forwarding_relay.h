// Test helper: a relay in front of a real one on loopback. Each request is passed on and the
// real answer handed back, unless the front's `answer_here` gives an answer of its own for it;
// `after` sees each passed request once the real relay has answered it, before the answer goes
// back (a test may hold it there), and `instead` may give another answer in place of the real
// one (an answer lost on its way back). Requests are served on the front's own threads.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "messenger_relay_client/testing/fake_relay.h"

namespace e2e {

class ForwardingRelay {
 public:
  using Request = messenger_relay_client::testing::SeenRequest;
  using Answer = messenger_relay_client::testing::FakeAnswer;

  struct Hooks {
    std::function<std::optional<Answer>(const Request&)> answer_here;
    std::function<void(const Request&)> after;
    std::function<std::optional<Answer>(const Request&)> instead;
  };

  ForwardingRelay(std::string real, Hooks hooks);

  std::string base() const { return front_.base(); }

 private:
  Answer forward(const Request& request);

  std::string real_;
  Hooks hooks_;
  messenger_relay_client::testing::FakeRelay front_;
};

}  // namespace e2e
