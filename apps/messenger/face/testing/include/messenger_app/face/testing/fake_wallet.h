// A stand-in for the wallet (the payment account, its balance and history): each operation records
// its call and answers what the test set. Used by one thread at a time.
#pragma once

#include "messenger_app/face/wallet.h"

namespace messenger_app::face::testing {

class FakeWallet : public Wallet {};

}  // namespace messenger_app::face::testing
