// The core's own the wallet (the payment account, its balance and history).
#include "families.h"

namespace messenger_app::face {
namespace {

class CoreWallet final : public Wallet {};

}  // namespace

Wallet& core_wallet() {
  static CoreWallet family;
  return family;
}

}  // namespace messenger_app::face
