// The wizard's test fixture: a profile of the open kind with a payment account, whose addresses
// the stand-in gateway's answers list. Owned by one test; its thread only.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "messenger_app/registration/payment_account.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_onchain_pay/payment_keys.h"

namespace messenger_app::relay_wizard::testing {

// A profile of the open kind whose payment seed derives from a fixed identity seed; its
// addresses and payout address on the test network.
class OperatorProfile : public ::testing::Test {
 protected:
  OperatorProfile();

  registration::PaymentSeed seed();
  messenger_onchain_pay::Address address(uint32_t chain, uint32_t index);
  std::string script(uint32_t chain, uint32_t index);
  std::string payout();

  messenger_app::testing::TempDir dir;
  messenger_store::EncryptedDb db = messenger_app::testing::scratch_db(dir);
};

}  // namespace messenger_app::relay_wizard::testing
