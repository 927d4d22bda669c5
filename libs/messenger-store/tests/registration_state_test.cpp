#include <gtest/gtest.h>

#include <string>

#include "messenger_store/registration.h"
#include "support.h"

namespace {

using messenger_registration::ChainProof;
using messenger_registration::FailureReason;
using messenger_registration::Layer;
using messenger_registration::Registration;
using messenger_registration::RegistrationStatus;
using messenger_store::EncryptedDb;
using messenger_store::load_registration;
using messenger_store::save_registration;
using messenger_store::StoreError;
using namespace store_test;

using S = RegistrationStatus;

class StoreRegistration : public ::testing::Test {
 protected:
  Registration record(S status, Layer layer = Layer::Open, uint64_t fee = 4) {
    Registration r;
    r.layer = layer;
    r.status = std::move(status);
    r.fee = fee;
    r.wallet_birth_height = 10;
    r.first_seen_height = UINT64_MAX;
    return r;
  }
  // Sets columns of the open layer's row by hand.
  void set(const std::string& assignments) {
    MUST(db_.connection().execute("UPDATE registration_state SET " + assignments +
                                  " WHERE layer='open'"));
  }
  std::optional<StoreError::Kind> load_error() {
    auto loaded = load_registration(db_, Layer::Open);
    if (loaded) return std::nullopt;
    return loaded.error().kind;
  }

  TempDir dir_;
  EncryptedDb db_ = open_store(dir_.file("messenger.db"));
};

TEST_F(StoreRegistration, EveryStatusRoundTripsWithItsColumns) {
  ChainProof proof{"tx-proof", 812, {1, 2, 3}};
  struct Case {
    const char* text;
    S status;
    const char* txid;  // "" for NULL
    bool tombstone;
  } cases[] = {
      {"local_only", S{S::LocalOnly{}}, "", false},
      {"pending_payment", S{S::PendingPayment{}}, "", false},
      {"pending_chain_confirm", S{S::PendingChainConfirm{"tx-pay"}}, "tx-pay", false},
      {"registered", S{S::Registered{proof}}, "tx-proof", false},
      {"failed", S{S::Failed{FailureReason{FailureReason::Kind::ChainTimeout, ""}}}, "", false},
      {"failed", S{S::Failed{FailureReason::other("rejected by gateway")}}, "", false},
      {"tombstoned", S{S::Tombstoned{}}, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Registration saved = record(c.status);
    MUST(save_registration(db_, saved));
    EXPECT_EQ(MUST(load_registration(db_, Layer::Open)), saved);
    EXPECT_EQ(texts(db_, "SELECT status FROM registration_state"),
              std::vector<std::string>{c.text});
    EXPECT_EQ(texts(db_, "SELECT ifnull(payment_txid, '') FROM registration_state"),
              std::vector<std::string>{c.txid});
    EXPECT_EQ(scalar(db_, "SELECT ifnull(tombstone_height, -1) FROM registration_state"),
              c.tombstone ? 0 : -1);
    EXPECT_EQ(scalar(db_, "SELECT fee_atoms FROM registration_state"), 400000000);
  }
  EXPECT_EQ(texts(db_, "SELECT chain_proof_blob IS NULL FROM registration_state"),
            std::vector<std::string>{"1"});
  EXPECT_EQ(scalar(db_, "SELECT count(*) FROM registration_state"), 1);
  EXPECT_FALSE(MUST(load_registration(db_, Layer::Private)));
}

TEST_F(StoreRegistration, LayersHaveRowsOfTheirOwn) {
  MUST(save_registration(db_, record(S{S::PendingPayment{}}, Layer::Open, 1)));
  MUST(save_registration(db_, record(S{S::LocalOnly{}}, Layer::Private, 4)));
  EXPECT_EQ(texts(db_, "SELECT layer || ':' || status FROM registration_state ORDER BY layer"),
            (std::vector<std::string>{"open:pending_payment", "private:local_only"}));
  EXPECT_EQ(MUST(load_registration(db_, Layer::Private))->fee, 4u);
}

TEST_F(StoreRegistration, DamagedRowsReadAsCorruptOrAsUnknownFailure) {
  MUST(save_registration(db_, record(S{S::LocalOnly{}})));
  struct Case {
    const char* assignments;
    std::optional<StoreError::Kind> error;
  } cases[] = {
      {"status='pending_chain_confirm', payment_txid=NULL", StoreError::Kind::RegistrationCorrupt},
      {"status='registered', chain_proof_blob=NULL", StoreError::Kind::RegistrationCorrupt},
      {"status='registered', chain_proof_blob=CAST('{\"txid\":\"t\"}' AS BLOB)",
       StoreError::Kind::RegistrationCorrupt},
      {"status='Registered'", StoreError::Kind::RegistrationCorrupt},
      {"status=''", StoreError::Kind::RegistrationCorrupt},
      {"status='local_only '", StoreError::Kind::RegistrationCorrupt},
      {"status=x'00'", StoreError::Kind::Db},
      {"fee_atoms='x'", StoreError::Kind::Db},
      {"status='registered', payment_txid=NULL, "
       "chain_proof_blob=CAST('{\"txid\":\"t\",\"confirm_height\":1,\"proof_blob\":[9]}' AS BLOB)",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.assignments);
    MUST(db_.connection().execute(
        "UPDATE registration_state SET status='local_only', fee_atoms=0, payment_txid=NULL, "
        "chain_proof_blob=NULL, failure_reason=NULL"));
    set(c.assignments);
    EXPECT_EQ(load_error(), c.error);
  }
  auto registered = MUST(load_registration(db_, Layer::Open));
  EXPECT_EQ(registered->status, (S{S::Registered{ChainProof{"t", 1, {9}}}}));

  struct Reason {
    const char* column;
    FailureReason reason;
  } reasons[] = {
      {"NULL", FailureReason::other("unknown")},
      {"'{not json'", FailureReason::other("unknown")},
      {"'\"Other\"'", FailureReason::other("unknown")},
      {"'\"ChainTimeout\"'", FailureReason{FailureReason::Kind::ChainTimeout, ""}},
      {"'{\"Other\":\"x\"}'", FailureReason::other("x")},
  };
  for (const auto& r : reasons) {
    SCOPED_TRACE(r.column);
    set(std::string("status='failed', failure_reason=") + r.column);
    EXPECT_EQ(MUST(load_registration(db_, Layer::Open))->status, (S{S::Failed{r.reason}}));
  }
}

TEST_F(StoreRegistration, FeesInAtoms) {
  MUST(save_registration(db_, record(S{S::LocalOnly{}})));
  struct Case {
    int64_t stored_atoms;
    uint64_t fee;
  } cases[] = {{400000000, 4}, {150000000, 1}, {99999999, 0},
               {-1, 0},        {INT64_MIN, 0}, {INT64_MAX, 92233720368}};
  for (const auto& c : cases) {
    set("fee_atoms=" + std::to_string(c.stored_atoms));
    EXPECT_EQ(MUST(load_registration(db_, Layer::Open))->fee, c.fee) << c.stored_atoms;
  }

  // The largest storable fee is written exactly; one more is refused and writes nothing.
  MUST(save_registration(db_,
                         record(S{S::LocalOnly{}}, Layer::Open, messenger_store::kMaxStoredFee)));
  EXPECT_EQ(scalar(db_, "SELECT fee_atoms FROM registration_state"), 9223372036800000000);
  for (uint64_t fee : {messenger_store::kMaxStoredFee + 1, uint64_t(UINT64_MAX)}) {
    auto refused = save_registration(db_, record(S{S::PendingPayment{}}, Layer::Open, fee));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, StoreError::Kind::Db);
    EXPECT_NE(messenger_store::display(refused.error()).find("too large"), std::string::npos);
  }
  EXPECT_EQ(MUST(load_registration(db_, Layer::Open))->fee, messenger_store::kMaxStoredFee);
  EXPECT_EQ(texts(db_, "SELECT status FROM registration_state"),
            std::vector<std::string>{"local_only"});
}

TEST_F(StoreRegistration, DefaultWritesNothing) {
  for (int i = 0; i < 2; ++i) {
    auto open = MUST(messenger_store::load_registration_or_default(db_, Layer::Open, 1, 4));
    auto hidden = MUST(messenger_store::load_registration_or_default(db_, Layer::Private, 1, 4));
    Registration expected;
    expected.layer = Layer::Open;
    expected.fee = 1;
    EXPECT_EQ(open, expected);
    expected.layer = Layer::Private;
    expected.fee = 4;
    EXPECT_EQ(hidden, expected);
  }
  EXPECT_EQ(scalar(db_, "SELECT count(*) FROM registration_state"), 0);

  MUST(save_registration(db_, record(S{S::PendingPayment{}}, Layer::Open, 9)));
  EXPECT_EQ(MUST(messenger_store::load_registration_or_default(db_, Layer::Open, 1, 4)).fee, 9u);
  set("status='bogus'");
  auto corrupt = messenger_store::load_registration_or_default(db_, Layer::Open, 1, 4);
  ASSERT_FALSE(corrupt);
  EXPECT_EQ(corrupt.error().kind, StoreError::Kind::RegistrationCorrupt);
}

}  // namespace
