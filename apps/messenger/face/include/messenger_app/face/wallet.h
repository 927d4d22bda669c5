// Wallet: the operations of the wallet (the payment account, its balance and history) that the
// desktop asks of the core, on the open profile's store or through its running worker. Implemented
// by the core's own session (core_session.h) and by the test fake (testing/fake_session.h). Called
// on the thread of the desktop's command.
#pragma once

namespace messenger_app::face {

class Wallet {
 public:
  virtual ~Wallet() = default;
};

}  // namespace messenger_app::face
