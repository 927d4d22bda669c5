/*
 * Sets up a scratch profile with a fixed identity seed, so derived addresses are the same in each
 * run. The helpers build on each other: payout() and script() call address(), which derives from
 * seed().
 */
#include "operator_profile.h"

#include "base/encoding.h"
#include "messenger_app/registration/gateway_config.h"
#include "messenger_store/account_keys.h"

namespace messenger_app::relay_wizard::testing {

OperatorProfile::OperatorProfile() {
  messenger_app::testing::put_text(db, messenger_store::kAccountKindKey, "open");
  messenger_app::testing::put(db, messenger_store::kIdentitySeedKey,
                              messenger_app::testing::byte_range(32, 1));
}

// Read from the database on each call, so it follows what a test has stored.
registration::PaymentSeed OperatorProfile::seed() { return MUST(registration::payment_seed(db)); }

messenger_onchain_pay::Address OperatorProfile::address(uint32_t chain, uint32_t index) {
  // The named local keeps the seed alive while derive_address uses its view.
  registration::PaymentSeed s = seed();
  return MUST(messenger_onchain_pay::derive_address(
      s.view(), messenger_onchain_pay::PayNetwork::Testnet, chain, index));
}

std::string OperatorProfile::script(uint32_t chain, uint32_t index) {
  return base::to_hex(address(chain, index).script);
}

std::string OperatorProfile::payout() { return address(0, 0).text; }

}  // namespace messenger_app::relay_wizard::testing
