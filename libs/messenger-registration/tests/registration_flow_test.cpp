#include "messenger_registration/registration_flow.h"

#include <gtest/gtest.h>

#include <limits>

#include "messenger_registration/price.h"
#include "messenger_registration/registration.h"

namespace {

namespace mr = messenger_registration;
using mr::RegError;
using mr::Registration;
using S = mr::RegistrationStatus;

mr::ChainProof proof(std::string txid = "tx-proof", uint64_t height = 77) {
  return mr::ChainProof::make(std::move(txid), height, {1, 2, 3}).value();
}

Registration in(S status) {
  Registration r;
  r.status = std::move(status);
  r.fee = 2;
  return r;
}

const S kEveryStatus[] = {
    {S::LocalOnly{}},
    {S::PendingPayment{}},
    {S::PendingChainConfirm{"tx-pay"}},
    {S::Registered{mr::ChainProof{"tx-old", 5, {9}}}},
    {S::Failed{mr::FailureReason::other("refused")}},
    {S::Tombstoned{}},
};

TEST(RegistrationState, TransitionTable) {
  enum class Op { Begin, Submit, SubmitEmpty, Confirm };
  struct Case {
    Op op;
    size_t from;  // index into kEveryStatus
    std::optional<S> to;
    std::optional<RegError> error;
  };
  const Case cases[] = {
      {Op::Begin, 0, S{S::PendingPayment{}}, std::nullopt},
      {Op::Begin, 1, std::nullopt, RegError::InvalidTransition},
      {Op::Begin, 2, std::nullopt, RegError::InvalidTransition},
      {Op::Begin, 3, std::nullopt, RegError::InvalidTransition},
      {Op::Begin, 4, S{S::PendingPayment{}}, std::nullopt},  // the reason is dropped
      {Op::Begin, 5, std::nullopt, RegError::InvalidTransition},
      {Op::Submit, 0, std::nullopt, RegError::InvalidTransition},
      {Op::Submit, 1, S{S::PendingChainConfirm{"tx-new"}}, std::nullopt},
      {Op::Submit, 2, std::nullopt, RegError::InvalidTransition},
      {Op::Submit, 3, std::nullopt, RegError::InvalidTransition},
      {Op::Submit, 4, std::nullopt, RegError::InvalidTransition},
      {Op::SubmitEmpty, 0, std::nullopt, RegError::EmptyTxid},
      {Op::SubmitEmpty, 1, std::nullopt, RegError::EmptyTxid},
      {Op::Confirm, 1, std::nullopt, RegError::InvalidTransition},
      // The proof's txid replaces the pending one without being compared.
      {Op::Confirm, 2, S{S::Registered{proof()}}, std::nullopt},
      {Op::Confirm, 3, std::nullopt, RegError::InvalidTransition},
      {Op::Confirm, 5, std::nullopt, RegError::InvalidTransition},
  };
  for (const auto& c : cases) {
    auto r = in(kEveryStatus[c.from]);
    const auto before = r;
    base::Result<void, RegError> result = base::ok();
    switch (c.op) {
      case Op::Begin:
        result = r.begin_payment();
        break;
      case Op::Submit:
        result = r.payment_submitted("tx-new");
        break;
      case Op::SubmitEmpty:
        result = r.payment_submitted("");
        break;
      case Op::Confirm:
        result = r.confirm_on_chain(proof());
        break;
    }
    std::string name = std::to_string(int(c.op)) + " from " + std::to_string(c.from);
    if (c.error) {
      ASSERT_FALSE(result.has_value()) << name;
      EXPECT_EQ(result.error(), *c.error) << name;
      EXPECT_EQ(r, before) << name;
    } else {
      ASSERT_TRUE(result.has_value()) << name;
      EXPECT_EQ(r.status, *c.to) << name;
      EXPECT_EQ(r.fee, 2u) << name;
    }
  }
  auto confirmed = in(kEveryStatus[2]);
  ASSERT_TRUE(confirmed.confirm_on_chain(proof("tx-other", 901)).has_value());
  EXPECT_EQ(confirmed.messenger_registration_height, 901u);
  EXPECT_EQ(std::get<S::Registered>(confirmed.status.value).proof.txid, "tx-other");
}

TEST(RegistrationState, ChainProofNeedsEveryPart) {
  EXPECT_TRUE(mr::ChainProof::make("tx", 1, {0}).has_value());
  EXPECT_FALSE(mr::ChainProof::make("tx", 0, {0}).has_value());
  EXPECT_FALSE(mr::ChainProof::make("", 1, {0}).has_value());
  EXPECT_FALSE(mr::ChainProof::make("tx", 1, {}).has_value());
}

TEST(RegistrationIntent, EveryRecordFitsItsBound) {
  namespace record = mr::record;
  using R = record::OnchainRecord;
  struct Case {
    R record;
    size_t size;
  };
  const Case cases[] = {
      {R{R::Open{}}, 71},
      {R{R::Private{{}, record::Hash32{}}}, 72},
      {R{R::Private{}}, 40},
      {R{R::Tombstone{}}, 39},
      {R{R::SignedTombstone{}}, 135},
  };
  for (const auto& c : cases) {
    auto intent = mr::handoff::RegistrationIntent::make(c.record, "open", 5, "main", "d");
    ASSERT_TRUE(intent.has_value()) << c.size;
    EXPECT_EQ(intent->record.size(), c.size);
    EXPECT_EQ(intent->version, 1);
  }
}

TEST(RegistrationPrice, ScheduleSteps) {
  namespace price = mr::price;
  auto placeholder = price::PriceSchedule::placeholder("testnet");
  EXPECT_EQ(placeholder.network, "testnet");
  for (uint64_t height : {uint64_t(0), uint64_t(1'000'000), std::numeric_limits<uint64_t>::max()}) {
    EXPECT_EQ(placeholder.price_at(0, height), 1u);
    EXPECT_EQ(placeholder.price_at(1, height), 2u);
    EXPECT_EQ(placeholder.price_at(2, height), 4u);
  }
  price::PriceSchedule two{"t", {{0, {1, 2, 3}}, {100, {5, 6, 7}}}};
  EXPECT_EQ(two.price_at(1, 99), 2u);
  EXPECT_EQ(two.price_at(1, 100), 6u);
  EXPECT_EQ(two.price_at(3, 100), std::nullopt);
  const price::PriceSchedule invalid[] = {
      {"empty", {}},
      {"late start", {{1, {1, 2, 3}}}},
      {"same height twice", {{0, {1, 2, 3}}, {50, {1, 2, 3}}, {50, {4, 5, 6}}}},
      {"falling", {{0, {1, 2, 3}}, {50, {1, 2, 3}}, {40, {4, 5, 6}}}},
  };
  for (const auto& schedule : invalid) {
    EXPECT_EQ(schedule.price_at(0, 60), std::nullopt) << schedule.network;
  }
}

TEST(RegistrationPrice, EffectivePriceIsCappedPerTier) {
  namespace price = mr::price;
  struct Case {
    size_t tier;
    std::optional<uint64_t> live;
    uint64_t fallback;
    std::optional<uint64_t> atoms;
    std::optional<price::PriceAboveCap> refused;
  };
  const Case cases[] = {
      {1, 2'000'000'000, 2, 2'000'000'000, std::nullopt},
      {1, 2'000'000'001, 2, std::nullopt, price::PriceAboveCap{2'000'000'001, 2'000'000'000}},
      {1, std::nullopt, 2, 200'000'000, std::nullopt},
      {1, std::nullopt, std::numeric_limits<uint64_t>::max() / 10, 2'000'000'000, std::nullopt},
      {0, std::nullopt, 11, 1'000'000'000, std::nullopt},
      {2, std::nullopt, 4, 400'000'000, std::nullopt},
      {2, 0, 4, 0, std::nullopt},
      {0, 1'000'000'001, 1, std::nullopt, price::PriceAboveCap{1'000'000'001, 1'000'000'000}},
  };
  for (const auto& c : cases) {
    auto result = price::effective_reg_price_atoms(c.tier, c.live, c.fallback);
    if (c.atoms) {
      ASSERT_TRUE(result.has_value()) << c.tier;
      EXPECT_EQ(*result, *c.atoms);
    } else {
      ASSERT_FALSE(result.has_value()) << c.tier;
      EXPECT_EQ(result.error(), *c.refused);
    }
  }
}

}  // namespace
