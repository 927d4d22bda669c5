// The account's mailbox names on a real profile database, against b3sum.
#include "messenger_app/multidevice/account_mailbox.h"

#include <gtest/gtest.h>

#include "base/encoding.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_store/kv.h"

namespace {

using namespace messenger_app::testing;
using namespace messenger_app::multidevice;

TEST(RequestMailbox, DerivedFromTheSameBlindingKeyUnderItsOwnLabel) {
  TempDir dir;
  auto db = scratch_db(dir);
  put(db, "identity_seed", byte_range(32));
  // b3sum of the blinding-key label, "open" and the seed 00 … 1f; then of the request-mailbox
  // label and that key; then of the result.
  EXPECT_EQ(*account_request_mailbox(db), "mb-req-37eb828f0c2d2881");
  EXPECT_EQ(*account_mailbox(db), "mb-f7fd1c43a9393457");

  TempDir other;
  auto seedless = scratch_db(other);
  const std::string request = *account_request_mailbox(seedless);
  EXPECT_EQ(request.size(), 23u);
  EXPECT_EQ(request.substr(0, 7), "mb-req-");
  EXPECT_EQ(*account_request_mailbox(seedless), request);
}

TEST(RequestMailbox, AStoreThatCannotKeepTheBlindingKeyGivesNoName) {
  TempDir dir;
  auto db = scratch_db(dir);
  ASSERT_TRUE(db.cancel_operations_when([] { return true; }).has_value());
  auto request = account_request_mailbox(db);
  ASSERT_FALSE(request.has_value());
  EXPECT_EQ(debug(request.error()), "Store");
  EXPECT_FALSE(messenger_store::get_blob(db, "blinding_key"));
}

}  // namespace
