// The payment server's height proven through a loopback chain gateway into a real SQLCipher
// profile: accepted at the proven tip, refused below the profile's floor before any request,
// refused after the walk (its headers kept) when the server's heights disagree or the tip is
// not the highest verified header, and each failure before the walk with its own text.
#include "messenger_app/first_contact/payment_height.h"

#include <gtest/gtest.h>

#include "base/encoding.h"
#include "messenger_app/first_contact/testing/chain_gateways.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_gateway_client/testing/header_pages.h"
#include "messenger_gateway_client/testing/registration_block.h"
#include "messenger_gateway_client/wire_hex.h"
#include "messenger_store/kv.h"

namespace messenger_app::first_contact {
namespace {

using namespace testing;
using messenger_gateway_client::ChainProfiles;
using messenger_onchain_pay::client::PayServerInfo;
namespace testing_app = messenger_app::testing;

constexpr std::string_view kMismatch =
    "D-537: высота шлюза не совпадает с проверенной цепью; синхронизируйте заголовки перед "
    "оплатой";

const ChainProfiles& profiles() {
  static const ChainProfiles table = ChainProfiles::desktop(
      {"testnet-0.3.0-closed", messenger_gateway_client::display_hex(test_chain().genesis)},
      {"testnet-0.2.0", std::string(64, 'e')});
  return table;
}

class VerifiedPaymentHeight : public ::testing::Test {
 protected:
  // The height in decimal, or the refusal.
  std::string height(const PayServerInfo& info, const ChainProfiles& table = profiles()) {
    return shown(verified_payment_height(gateway->base(), "testnet", db, TransportConfig{}, info,
                                         {}, {.profiles = table, .fresh_headers = fresh}));
  }
  static std::string shown(const base::Result<uint32_t, std::string>& result) {
    return result ? std::to_string(*result) : result.error();
  }
  std::optional<uint64_t> stored_height() {
    return stored_proven_headers(db, test_chain().genesis, fresh)->highest_verified_height();
  }

  const FreshProvenHeaders fresh = [](const Hash32&) { return test_chain().fresh_headers(); };
  testing_app::TempDir dir;
  messenger_store::EncryptedDb db = testing_app::scratch_db(dir);
  std::unique_ptr<messenger_gateway_client::testing::FakeGateway> gateway = chain_gateway(
      {.genesis_display = messenger_gateway_client::display_hex(test_chain().genesis)});
};

TEST_F(VerifiedPaymentHeight, ProvenTipAcceptedAndSaved) {
  EXPECT_EQ(height({.best_height = kTipInWindow}), std::to_string(kTipInWindow));
  EXPECT_EQ(stored_height(), kTipInWindow);
  // A claim at the saved floor passes; the same walk again.
  EXPECT_EQ(height({.best_height = kTipInWindow, .chain_height = kTipInWindow}),
            std::to_string(kTipInWindow));
}

TEST_F(VerifiedPaymentHeight, BelowTheFloorRefusedBeforeAnyRequest) {
  ASSERT_EQ(height({.best_height = kTipPastWindow}), std::to_string(kTipPastWindow));
  const size_t requests = gateway->paths().size();
  EXPECT_EQ(height({.best_height = kTipInWindow}),
            "D-537: шлюз отстаёт от уже проверенной цепи; синхронизируйте заголовки");
  EXPECT_EQ(gateway->paths().size(), requests);
}

TEST_F(VerifiedPaymentHeight, RefusedAfterTheWalkWithItsHeadersKept) {
  // chain_height differs from best_height: still proven at best_height, saved, then refused.
  EXPECT_EQ(height({.best_height = kTipInWindow, .chain_height = kTipInWindow + 1}), kMismatch);
  EXPECT_EQ(stored_height(), kTipInWindow);

  // A claim at the floor whose best height names an older block: proven, not the latest.
  ASSERT_EQ(height({.best_height = kTipPastWindow}), std::to_string(kTipPastWindow));
  EXPECT_EQ(height({.best_height = kTipInWindow, .chain_height = kTipPastWindow}),
            "D-537: could not verify the proof's block from the trusted anchor: tip is not the "
            "highest header already verified by this profile");
  EXPECT_EQ(stored_height(), kTipPastWindow);
}

TEST_F(VerifiedPaymentHeight, FailuresBeforeTheCheckKeepNothing) {
  EXPECT_EQ(height({.best_height = kTipInWindow}, ChainProfiles::none()),
            "D-537: invalid pinned genesis");

  gateway->answer("/block/" + std::to_string(kTipInWindow), {.status = 503, .body = ""});
  EXPECT_EQ(height({.best_height = kTipInWindow}),
            "/block отвечает 503 — имени coinbase вершины нет");

  EXPECT_EQ(shown(verified_payment_height("https://gateway.example", "testnet", db,
                                          TransportConfig{}, {.best_height = kTipInWindow}, {},
                                          {.profiles = profiles(), .fresh_headers = fresh})),
            "D-537: SpkiPinMissing");
  EXPECT_FALSE(messenger_store::get_blob(db, kProvenHeadersKey));
}

// The profile's memory already holds a floor just below the top of the 32-bit range; the
// walk from it proves the block at height 4294967295.
TEST_F(VerifiedPaymentHeight, TheLargestBlockHeightIsAccepted) {
  constexpr uint32_t kTop = 4'294'967'295;
  namespace fx = messenger_registration::testing;
  namespace gw_testing = messenger_gateway_client::testing;
  auto headers = fx::make_chain(96, kTop - 95, Hash32{0x33});
  const std::vector<Hash32> txids = fx::make_txids(2, 0x44);
  headers.back().merkle_root = fx::merkle_root(txids);
  fx::relink(headers, headers.size() - 1);
  const std::span<const fx::BlockHeader> floor = std::span(headers).first(62);
  auto memory = fresh(test_chain().genesis);
  memory->raise(floor, 1'000'000);
  memory->note_verified(floor.back().height);
  ASSERT_TRUE(keep_proven_headers_required(db, *memory).has_value());

  const std::string coinbase = messenger_gateway_client::display_hex(txids[0]);
  gateway->answer_json("/block/" + std::to_string(kTop),
                       R"({"coinbase_txid":")" + coinbase + "\"}");
  gateway->answer_json(
      "/tx/inclusion/" + coinbase,
      gw_testing::inclusion_body(
          {.txid = coinbase,
           .proof_hex = base::to_hex(fx::encode(fx::merkleblock_parts(headers.back(), txids, {0}))),
           .output_scripts = {},
           .raw_tx_hex = "",
           .height = kTop}));
  gw_testing::serve(*gateway, gw_testing::header_pages(headers, floor.size() - 1, kTop, 100));

  EXPECT_EQ(height({.best_height = kTop}), std::to_string(kTop));
  EXPECT_EQ(stored_height(), kTop);
}

TEST_F(VerifiedPaymentHeight, AStoppedWalkSavesNothing) {
  std::stop_source stop;
  gateway->stop_at_request(3, [&] { stop.request_stop(); });
  const auto result = verified_payment_height(gateway->base(), "testnet", db, TransportConfig{},
                                              {.best_height = kTipInWindow}, stop.get_token(),
                                              {.profiles = profiles(), .fresh_headers = fresh});
  EXPECT_FALSE(result.has_value());
  EXPECT_FALSE(messenger_store::get_blob(db, kProvenHeadersKey));
}

}  // namespace
}  // namespace messenger_app::first_contact
