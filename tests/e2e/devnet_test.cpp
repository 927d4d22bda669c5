// The developer network: its mined chain checked header by header as a light client checks one,
// and tavrin-devnet run as a person runs it, its real relays becoming members of the roster its
// own chain attests, its registry's list signed by the root key its environment file names,
// and everything it started stopped by SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "base/encoding.h"
#include "base/testing/byte_fixtures.h"
#include "base/utf8.h"
#include "core_crypto/testing/fixed_keys.h"
#include "devnet/chain_file.h"
#include "devnet/chain_gateway.h"
#include "devnet/environment_file.h"
#include "devnet/network_state.h"
#include "devnet/registry.h"
#include "devnet/relay_fleet.h"
#include "http/capped_body.h"
#include "http/client.h"
#include "http/server/server.h"
#include "json/codec.h"
#include "messenger_app/registration/tavid_lookup.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_gateway_client/gateway_client.h"
#include "messenger_gateway_client/proven_headers.h"
#include "messenger_gateway_client/tavid_ladder.h"
#include "messenger_gateway_client/wire_hex.h"
#include "messenger_onchain_pay/client/pay_client.h"
#include "messenger_onchain_pay/payment_keys.h"
#include "messenger_onchain_pay/tavid_name/tavid_transactions.h"
#include "messenger_onchain_pay/transactions.h"
#include "messenger_registration/chainproof.h"
#include "messenger_registration/pow_rule.h"
#include "messenger_registration/record.h"
#include "messenger_registration/relays.h"
#include "messenger_registration/release_signature.h"
#include "messenger_registration/spv_pow.h"
#include "messenger_registration/testing/chain_fixture.h"
#include "messenger_relay_server/descriptor_refresh.h"
#include "relay_process.h"
#include "segwit_tx/transaction.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
namespace spv = messenger_registration::spv;
using messenger_registration::descriptor::RelayDescriptor;
using messenger_registration::descriptor::SignedRelayDescriptor;
using messenger_registration::relays::SignedRelayListV2;

std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Answer {
  int status = 0;
  std::string body;
  std::string encoding;  // the Content-Encoding it came with
};

Answer fetch(const std::string& url, std::vector<http::Header> headers = {}) {
  static const http::Client client = http::Client::create({}).value();
  auto response = client.send({.url = url, .headers = std::move(headers)});
  if (!response) return {};
  Answer answer{response->status(), {}, {}};
  for (auto value : response->header_values("content-encoding")) answer.encoding += value;
  auto body = http::read_body_under_cap(std::move(*response), 1 << 24);
  if (body) answer.body = std::string(base::as_text(*body));
  return answer;
}

SignedRelayDescriptor announced_relay(uint8_t fill) {
  auto key = core_crypto::testing::filled_key(fill);
  RelayDescriptor content;
  content.relay_pubkey.assign(key.public_key_bytes().begin(), key.public_key_bytes().end());
  content.endpoint.label = "relay-" + std::to_string(fill);
  content.endpoint.https = "http://127.0.0.1:" + std::to_string(4000 + fill);
  return SignedRelayDescriptor::sign_with(content, 1, 0, std::nullopt, key).value();
}

// The pid of a child of `parent` whose environment holds `assignment` ("NAME=value"); 0 when
// none does.
int child_with_env(int parent, const std::string& assignment) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // "pid (command) state ppid ...": the command may hold blanks, the fields after it do not.
    const auto closed = line.rfind(')');
    if (closed == std::string::npos) continue;
    std::istringstream fields(line.substr(closed + 1));
    std::string state;
    int ppid = 0;
    if (!(fields >> state >> ppid) || ppid != parent) continue;
    const std::string environ = read_file(entry.path() / "environ");
    size_t at = 0;
    for (size_t end; (end = environ.find('\0', at)) != std::string::npos; at = end + 1)
      if (environ.compare(at, end - at, assignment) == 0) return std::stoi(name);
  }
  return 0;
}

std::vector<std::string> comma_separated(const std::string& text) {
  std::vector<std::string> out;
  for (size_t at = 0; at < text.size();) {
    size_t end = std::min(text.find(',', at), text.size());
    if (end > at) out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

TEST(DevnetChain, BlocksCarryKawPowUnderTheDevnetLimitAndARosterOnceRelaysAnnounce) {
  devnet::NetworkState state(1'800'000'000, {});
  state.mine_block();
  EXPECT_FALSE(state.roster(1)) << "no relay has announced";
  ASSERT_TRUE(state.announce(announced_relay(0x31)));
  ASSERT_TRUE(state.announce(announced_relay(0x32)));
  auto stale = announced_relay(0x32);
  stale.seq = 0;
  EXPECT_FALSE(state.announce(stale)) << "an older announcement of a known relay";
  auto forged = announced_relay(0x33);
  forged.sig[0] ^= 1;
  EXPECT_FALSE(state.announce(forged));
  state.mine_block();

  // The attestation is final at once: the blocks that bury it follow it.
  auto roster = state.roster(devnet::kRosterFinality);
  ASSERT_TRUE(roster);
  EXPECT_EQ(roster->roster.height, 2u);
  EXPECT_EQ(roster->confirmations(), devnet::kRosterFinality);
  EXPECT_EQ(roster->roster.members_v1.size(), 2u);
  EXPECT_EQ(roster->roster.attestation.roster_epoch, 1u);
  EXPECT_FALSE(state.roster(devnet::kRosterFinality + 1));

  const auto genesis = state.genesis();
  state.read_chain([&](const devnet::Chain& chain) {
    ASSERT_EQ(chain.height(), 61u);
    EXPECT_EQ(chain.genesis().id, genesis);
    for (uint32_t h = 0; h <= chain.height(); ++h) {
      const auto& block = chain.at(h);
      SCOPED_TRACE(h);
      EXPECT_EQ(block.header.height, h);
      EXPECT_EQ(block.header.bits, devnet::kDevnetPowLimitBits);
      EXPECT_TRUE(spv::proof_of_work_holds(block.header, spv::progpow_at_height));
      EXPECT_EQ(block.id, spv::block_identity(block.header));
      EXPECT_EQ(block.header.merkle_root, devnet::merkle_root(block.txids));
      if (h == 0) continue;
      EXPECT_EQ(block.header.prev_hash, chain.at(h - 1).id);
    }
    // A light client proves the roster's coinbase under the devnet's rule only.
    std::vector<devnet::BlockHeader> tail;
    for (uint32_t h = 1; h <= chain.height(); ++h) tail.push_back(chain.at(h).header);
    const auto inclusion = messenger_registration::testing::inclusion_of(
        chain.at(roster->roster.height).txids, 0, roster->roster.height);
    const messenger_registration::chainproof::Anchor anchor{chain.genesis().id, 0};
    namespace hc = messenger_registration::headerchain;
    EXPECT_EQ(messenger_registration::chainproof::verify_registration_inclusion(
                  anchor, tail, inclusion, spv::progpow_at_height, hc::kDevnetPowRule)
                  .value_or(0),
              roster->roster.height);
    EXPECT_EQ(messenger_registration::chainproof::verify_registration_inclusion(
                  anchor, tail, inclusion, spv::progpow_at_height, hc::kPublicPowRule)
                  .error(),
              messenger_registration::chainproof::kAboveLimit);
    // Every header at the limit: a harder one is refused too (sealed by the stand-in proof of
    // work, so that only the difficulty can fail).
    auto harder = tail;
    harder[5].bits = 0x2007ffff;
    messenger_registration::testing::relink(harder, 0);
    EXPECT_EQ(messenger_registration::chainproof::verify_registration_inclusion(
                  anchor, harder, inclusion, messenger_registration::testing::FakePow{},
                  hc::kDevnetPowRule)
                  .error(),
              messenger_registration::chainproof::kDifficulty);

    // The roster block's coinbase carries the TRST payload and is the attested transaction.
    const auto& attesting = chain.at(roster->roster.height);
    EXPECT_EQ(attesting.txids.front(), roster->roster.txid);
    EXPECT_EQ(attesting.id, roster->block_id);
    const std::string coinbase = base::to_hex(attesting.txs.front());
    EXPECT_NE(coinbase.find(base::to_hex(roster->roster.payload)), std::string::npos);
  });

  // The registry lists the roster's relays under a delegation of the root key.
  auto root = core_crypto::testing::filled_key(0x51);
  auto list =
      devnet::signed_relay_list(state, root, core_crypto::testing::filled_key(0x52), 1'800'000'000);
  auto endpoints = list.verify(root.public_key_bytes(), "testnet", 1'800'000'000, 0);
  ASSERT_TRUE(endpoints);
  ASSERT_EQ(endpoints->size(), 2u);
  EXPECT_FALSE(list.verify(core_crypto::testing::filled_key(0x53).public_key_bytes(), "testnet",
                           1'800'000'000, 0));
}

// The chain kept on disk reads back into the same network state; a record a crash cut short is
// dropped, and a chain that does not hold together is refused.
TEST(DevnetChain, TheKeptChainReadsBackAndDamageIsRefused) {
  messenger_app::testing::TempDir dir;
  const auto file = dir.path() / "chain.dat";
  const base::Bytes payer(22, 0x00);
  devnet::NetworkState state(1'800'000'000, {{7'000'000, payer}});
  {
    auto kept = devnet::ChainFile::append_to(file).value();
    state.read_chain(
        [&](const devnet::Chain& chain) { ASSERT_TRUE(kept.append(chain.genesis())); });
    state.keep_in(std::move(kept));
  }
  ASSERT_TRUE(state.announce(announced_relay(0x34)));
  state.mine_block();
  state.mine_block();

  auto contents = devnet::ChainFile::read(file).value();
  ASSERT_TRUE(contents);
  ASSERT_EQ(contents->blocks.size(), state.height() + 1u);
  ASSERT_EQ(contents->attestations.size(), 1u);
  EXPECT_EQ(contents->attestations[0].epoch, 1u);
  EXPECT_EQ(contents->attestations[0].height, 1u);
  devnet::NetworkState again(devnet::Chain::from_blocks(contents->blocks).value(),
                             contents->attestations);
  EXPECT_EQ(again.genesis(), state.genesis());
  EXPECT_EQ(again.height(), state.height());
  EXPECT_EQ(again.unspent({payer}, 1).first.size(), 1u);
  auto roster = again.roster(devnet::kRosterFinality);
  ASSERT_TRUE(roster);
  EXPECT_EQ(roster->roster.txid, state.roster(devnet::kRosterFinality)->roster.txid);
  EXPECT_EQ(roster->roster.payload, state.roster(devnet::kRosterFinality)->roster.payload);

  // A record cut short: the whole ones are read, the file cut back to them.
  const auto whole = std::filesystem::file_size(file);
  std::ofstream(file, std::ios::app | std::ios::binary) << "B\x10\x00";
  auto cut = devnet::ChainFile::read(file).value();
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->blocks.size(), contents->blocks.size());
  EXPECT_EQ(std::filesystem::file_size(file), whole);

  auto tampered = contents->blocks;
  tampered[3].txs[0].back() ^= 1;
  auto missing = contents->blocks;
  missing.erase(missing.begin() + 5);
  auto relinked = contents->blocks;
  relinked[7].header.prev_hash[0] ^= 1;
  const struct {
    const char* what;
    std::vector<devnet::Block> blocks;
    std::string refusal;
  } refused[] = {
      {"a transaction changed", tampered,
       "block 3: its header does not commit to its transactions"},
      {"a block missing", missing, "block 5: carries height 6"},
      {"a block that names another parent", relinked,
       "block 7: does not follow the block before it"},
  };
  for (const auto& r : refused) {
    auto chain = devnet::Chain::from_blocks(r.blocks);
    ASSERT_FALSE(chain) << r.what;
    EXPECT_EQ(chain.error(), r.refusal) << r.what;
  }
  std::ofstream(file, std::ios::app | std::ios::binary) << std::string("X\x00\x00\x00\x00", 5);
  auto unknown = devnet::ChainFile::read(file);
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.error().find("a record of an unknown kind"), std::string::npos);
}

// The payer's coins: kFaucetOutputs outputs of its first receive address, paid at genesis.
std::vector<messenger_onchain_pay::Utxo> coins_of(const devnet::NetworkState& state,
                                                  const messenger_onchain_pay::Address& owner) {
  std::vector<messenger_onchain_pay::Utxo> out;
  auto [coins, tip] = state.unspent({base::Bytes(owner.script.begin(), owner.script.end())}, 0);
  for (const auto& coin : coins)
    out.push_back({segwit_tx::display_hex(coin.txid), coin.vout, coin.value, coin.script, 0, 0});
  return out;
}

// A network of more relays than the fixture's own member pattern has (15): each becomes a member
// of the attested roster, and the registry lists each.
TEST(DevnetChain, ARosterOfThirtyRelaysIsAttestedAndListed) {
  devnet::NetworkState state(1'800'000'000, {});
  for (uint8_t fill = 0x60; fill < 0x60 + 30; ++fill)
    ASSERT_TRUE(state.announce(announced_relay(fill)));
  state.mine_block();
  auto roster = state.roster(devnet::kRosterFinality);
  ASSERT_TRUE(roster);
  EXPECT_EQ(roster->roster.members_v1.size(), 30u);
  EXPECT_EQ(roster->roster.attestation.member_count, 30u);
  auto root = core_crypto::testing::filled_key(0x51);
  auto list =
      devnet::signed_relay_list(state, root, core_crypto::testing::filled_key(0x52), 1'800'000'000);
  auto endpoints = list.verify(root.public_key_bytes(), "testnet", 1'800'000'000, 0);
  ASSERT_TRUE(endpoints);
  EXPECT_EQ(endpoints->size(), 30u);
}

// What a relay of the devnet reads at the roster's boundary: every announced relay placed where
// the registry's list places it and anchored to the descriptor it announced, which the
// descriptors route serves, so that the relays take in one another's descriptors.
TEST(DevnetGateway, AnchorsEachAnnouncedDescriptorAtTheBoundary) {
  devnet::NetworkState state(1'800'000'000, {});
  std::vector<SignedRelayDescriptor> announced;
  for (uint8_t fill = 0x70; fill < 0x73; ++fill) {
    auto key = core_crypto::testing::filled_key(fill);
    RelayDescriptor content;
    content.relay_pubkey.assign(key.public_key_bytes().begin(), key.public_key_bytes().end());
    content.endpoint.label = "relay-" + std::to_string(fill);
    content.endpoint.https =
        "http://127.0.1." + std::to_string(fill) + ":" + std::to_string(4000 + fill);
    announced.push_back(
        SignedRelayDescriptor::sign_with(content, 3, 20'000, std::nullopt, key).value());
    ASSERT_TRUE(state.announce(announced.back()));
  }
  state.mine_block();
  auto listener = http::server::Listener::bind("127.0.0.1:0").value();
  http::server::Server server(std::move(listener), devnet::chain_gateway_routes(state));
  server.start();
  const std::string gateway = "http://" + server.local_address();

  std::vector<messenger_relay_server::roster_descriptors::IdentityKey> verified;
  for (const auto& d : announced) {
    messenger_relay_server::roster_descriptors::IdentityKey key{};
    std::copy_n(d.descriptor.relay_pubkey.begin(), key.size(), key.begin());
    verified.push_back(key);
  }
  messenger_relay_server::chain_roster::ChainRosterConfig config{
      .gateway_url = gateway, .chain_id = "testnet", .genesis = state.genesis()};
  auto chain = messenger_relay_server::roster_descriptors::fetch_chain_anchors(config, verified);
  ASSERT_TRUE(chain.has_value()) << messenger_relay_server::roster_descriptors::display(
      chain.error());
  EXPECT_TRUE(chain->failures.empty());
  ASSERT_EQ(chain->anchors.size(), announced.size());

  auto list = devnet::signed_relay_list(state, core_crypto::testing::filled_key(0x51),
                                        core_crypto::testing::filled_key(0x52), 1'800'000'000);
  auto served = messenger_relay_server::roster_descriptors::descriptors_from_gateway_body(
      base::as_bytes(fetch(gateway + "/network/roster/descriptors").body));
  ASSERT_TRUE(served.has_value()) << served.error();
  ASSERT_EQ(served->descriptors.size(), announced.size());
  for (const auto& d : served->descriptors) {
    SCOPED_TRACE(d.descriptor.endpoint.label);
    auto anchor = std::ranges::find_if(chain->anchors, [&](const auto& a) {
      return std::ranges::equal(a.relay_pubkey, d.descriptor.relay_pubkey);
    });
    ASSERT_NE(anchor, chain->anchors.end());
    EXPECT_TRUE(d.check_against_anchor(*anchor, chain->height).has_value());
    auto listed = std::ranges::find_if(list.list.endpoints, [&](const auto& e) {
      return e.relay_pubkey == d.descriptor.relay_pubkey;
    });
    ASSERT_NE(listed, list.list.endpoints.end());
    auto placed = std::ranges::find_if(chain->placements, [&](const auto& p) {
      return std::ranges::equal(p.first, d.descriptor.relay_pubkey);
    });
    ASSERT_NE(placed, chain->placements.end());
    EXPECT_EQ(placed->second, listed->placement_id);
  }
}

TEST(DevnetLedger, TakesSignedPaymentsOnceAndMinesThemIntoTheNextBlock) {
  namespace pay = messenger_onchain_pay;
  const base::Bytes payer_seed(32, 0x61), payee_seed(32, 0x62);
  const auto payer = pay::derive_address(payer_seed, pay::PayNetwork::Testnet, 0, 0).value();
  const auto payee = pay::derive_address(payee_seed, pay::PayNetwork::Testnet, 0, 0).value();
  const base::Bytes payer_script(payer.script.begin(), payer.script.end());
  const base::Bytes payee_script(payee.script.begin(), payee.script.end());
  devnet::NetworkState state(1'800'000'000, {{5'000'000, payer_script}, {7'000'000, payer_script}});

  auto coins = coins_of(state, payer);
  ASSERT_EQ(coins.size(), 2u);
  auto pay_with = [&](uint64_t amount, std::vector<pay::Utxo> utxos) {
    return pay::build_transfer_tx(payer_seed, pay::PayNetwork::Testnet, payee.text,
                                  {.amount = amount, .fee = 500, .utxos = std::move(utxos)})
        .value();
  };
  const auto first = pay_with(1'000'000, {coins[0]});
  const auto raw = base::from_hex(first.raw_hex).value();
  auto taken = state.submit(raw);
  ASSERT_TRUE(taken) << taken.error();
  EXPECT_EQ(segwit_tx::display_hex(*taken), first.txid);

  // What the pool already spends is refused, and so is a payment its payer did not sign.
  const auto again = pay_with(2'000'000, {coins[0]});
  auto forged_raw = base::from_hex(pay_with(3'000'000, {coins[1]}).raw_hex).value();
  auto tx = segwit_tx::parse_transaction(forged_raw).value();
  tx.outputs[0].value += 1;
  const struct {
    const char* what;
    base::Bytes raw;
    std::string refusal;
  } refused[] = {
      {"the same payment", raw, "txn-already-in-mempool"},
      {"a second spend of its coin", base::from_hex(again.raw_hex).value(),
       "bad-txns-inputs-missingorspent"},
      {"an output changed after signing", segwit_tx::serialize(tx),
       "mandatory-script-verify-flag-failed (input 0)"},
      {"no transaction", base::Bytes{1, 2, 3}, "TX decode failed: "},
  };
  for (const auto& r : refused) {
    auto answer = state.submit(r.raw);
    ASSERT_FALSE(answer) << r.what;
    EXPECT_TRUE(answer.error().starts_with(r.refusal)) << r.what << ": " << answer.error();
  }

  // Waiting: seen with no confirmation only; then mined into the next block.
  EXPECT_TRUE(state.unspent({payee_script}, 1).first.empty());
  EXPECT_EQ(state.unspent({payee_script}, 0).first.size(), 1u);
  state.mine_block();
  auto [received, tip] = state.unspent({payee_script}, 1);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].value, 1'000'000u);
  EXPECT_EQ(received[0].height, tip);
  auto history = state.activity({payer_script});
  ASSERT_EQ(history.size(), 2u);  // the payment, then the genesis
  // The change comes back to the payer: it is short by the payment and its fee.
  EXPECT_EQ(history[0].value, -1'000'500);
  EXPECT_EQ(history[0].height, tip);
  EXPECT_EQ(history[1].height, 0u);
  // The spent coin is gone; a payment from it now is refused.
  EXPECT_FALSE(state.submit(base::from_hex(again.raw_hex).value()));
}

// The gateway indexes a registration record once a block mines it, and a client of the devnet
// profile finds it by commitment and by its payer's address and confirms it.
TEST(DevnetGateway, IndexesAndConfirmsARegistrationOnceMined) {
  namespace pay = messenger_onchain_pay;
  namespace record = messenger_registration::record;
  const base::Bytes payer_seed(32, 0x63);
  const auto payer = pay::derive_address(payer_seed, pay::PayNetwork::Testnet, 0, 0).value();
  devnet::NetworkState state(1'800'000'000,
                             {{5'000'000, base::Bytes(payer.script.begin(), payer.script.end())}});
  auto listener = http::server::Listener::bind("127.0.0.1:0").value();
  http::server::Server server(std::move(listener), devnet::chain_gateway_routes(state));
  server.start();
  const auto profiles = messenger_gateway_client::ChainProfiles::developer(
      {"devnet", messenger_gateway_client::display_hex(state.genesis())});
  auto client = messenger_gateway_client::GatewayClient::for_gateway(
                    "http://" + server.local_address(), {}, std::nullopt)
                    .value();
  client.with_profiles(profiles);

  record::OnchainRecord open{
      record::OnchainRecord::Open{base::testing::filled(0x44), base::testing::filled(0x55)}};
  const auto tx = pay::build_registration_tx_with_version(
                      payer_seed, pay::PayNetwork::Testnet, coins_of(state, payer),
                      record::op_return_script(open.encode()), 1, 0, false)
                      .value();
  ASSERT_TRUE(state.submit(base::from_hex(tx.raw_hex).value()));
  const std::string commitment(64, '4');
  auto before = client.lookup_commitment(commitment);
  ASSERT_TRUE(before);
  EXPECT_TRUE(before->hits.empty()) << "not mined yet";
  EXPECT_EQ(before->completeness.answer_type, messenger_gateway_client::kUnprovenAbsence);
  // Waiting for its block it is worth asking about again; a transaction never sent is not.
  using GatewayKind = messenger_gateway_client::GatewayError::Kind;
  EXPECT_EQ(client.tx_inclusion(tx.txid).error().kind(), GatewayKind::NotInBlock);
  EXPECT_EQ(client.tx_inclusion(std::string(64, 'e')).error().kind(), GatewayKind::NotConfirmed);

  state.mine_block();
  auto confirmed = client.resolve_and_confirm_by_commitment(commitment);
  ASSERT_TRUE(confirmed) << messenger_gateway_client::debug(confirmed.error());
  ASSERT_TRUE(confirmed->has_value());
  EXPECT_EQ((*confirmed)->txid, tx.txid);
  EXPECT_EQ((*confirmed)->height, state.height());
  EXPECT_EQ((*confirmed)->record, open);
  // The handle-price ladder prices the next block.
  auto answer = client.get(client.base() + "/tavid/ladder");
  ASSERT_TRUE(answer);
  auto body = client.read_capped_body(std::move(*answer));
  ASSERT_TRUE(body);
  auto ladder = messenger_gateway_client::tavid_ladder::TavidLadder::from_wire(*body);
  ASSERT_TRUE(ladder);
  EXPECT_EQ(ladder->terms().price_height, int64_t(state.height()) + 1);

  // The network's parameters and its relays' income, as the registration and wallet pages ask:
  // nothing is priced, staked or paid on the devnet.
  auto params = client.network_params();
  ASSERT_TRUE(params) << messenger_gateway_client::debug(params.error());
  EXPECT_FALSE(params->active);
  EXPECT_EQ(params->tip_height, int64_t{state.height()});
  EXPECT_TRUE(params->commit_reveal_active);
  EXPECT_FALSE(params->relay_registration_stake_sat());
  auto epochs = client.relay_epochs(50);
  ASSERT_TRUE(epochs) << messenger_gateway_client::debug(epochs.error());
  EXPECT_TRUE(epochs->empty());
  auto payouts = client.relay_payouts(payer.text, 50, 0);
  ASSERT_TRUE(payouts) << messenger_gateway_client::debug(payouts.error());
  EXPECT_EQ(payouts->address, payer.text);
  EXPECT_TRUE(payouts->payouts.empty());

  auto by_address = client.resolve_by_address(payer.text);
  ASSERT_TRUE(by_address);
  ASSERT_EQ(by_address->size(), 1u);
  EXPECT_EQ((*by_address)[0].kind, "open");
  EXPECT_EQ((*by_address)[0].commitment_hex, commitment);
  server.stop();
}

// The name index over mined commits and reveals, read by the desktop program's own reader of
// the index's answers: a name is its first reveal that follows a commit of its commitment by at
// least six blocks, spends an output of its owner and pays the ladder's price; later ones of the
// same name are counted, and reveals that break a rule (too early, underpaid, paid from another's
// coins) do not count at all.
TEST(DevnetGateway, IndexesATavidNameByItsFirstRevealAfterAMatureCommit) {
  namespace pay = messenger_onchain_pay;
  namespace tavid = messenger_onchain_pay::tavid_name;
  namespace registration = messenger_app::registration;
  const base::Bytes anna_seed(32, 0x64), boris_seed(32, 0x65);
  const auto anna = pay::derive_address(anna_seed, pay::PayNetwork::Testnet, 0, 0).value();
  const auto boris = pay::derive_address(boris_seed, pay::PayNetwork::Testnet, 0, 0).value();
  auto script_of = [](const pay::Address& a) {
    return base::Bytes(a.script.begin(), a.script.end());
  };
  devnet::NetworkState state(1'800'000'000, {{50'000'000, script_of(anna)},
                                             {50'000'000, script_of(anna)},
                                             {50'000'000, script_of(boris)}});
  auto listener = http::server::Listener::bind("127.0.0.1:0").value();
  http::server::Server server(std::move(listener), devnet::chain_gateway_routes(state));
  server.start();
  const std::string base = "http://" + server.local_address();
  auto index_says = [&](const std::string& name) {
    const Answer answer = fetch(base + "/tavid/name/" + name);
    return registration::tavid_answer_from_http(name, static_cast<uint16_t>(answer.status),
                                                base::as_bytes(answer.body));
  };
  auto submit = [&](const pay::SignedTx& tx) {
    auto taken = state.submit(base::from_hex(tx.raw_hex).value());
    ASSERT_TRUE(taken) << taken.error();
  };
  tavid::Nonce nonce{};
  nonce.fill(0x21);
  auto commit_of = [&](const base::Bytes& seed, const pay::Address& owner) {
    auto commit = tavid::build_tavid_commit_tx(seed, pay::PayNetwork::Testnet,
                                               coins_of(state, owner), "kitten", 0, nonce, 1, 0)
                      .value();
    submit(commit.tx);
    state.mine_block();
    commit.confirmation_height = state.height();
    return commit;
  };
  // A reveal built as if `height` were the tip: the builder believes it, the index does not.
  auto reveal_of = [&](const base::Bytes& seed, const pay::Address& owner,
                       const tavid::TavidCommit& commit, uint64_t price, uint64_t height) {
    return tavid::build_tavid_reveal_tx(seed, pay::PayNetwork::Testnet, coins_of(state, owner),
                                        commit, price, height, 1, 0)
        .value();
  };
  const uint64_t kitten_price = 2000;  // six letters: the ladder's tier 4

  const auto annas = commit_of(anna_seed, anna);
  submit(reveal_of(anna_seed, anna, annas, kitten_price, *annas.confirmation_height + 6).tx);
  state.mine_block();  // one block after the commit
  auto early = index_says("kitten");
  ASSERT_TRUE(early) << registration::display(early.error());
  EXPECT_TRUE(std::holds_alternative<registration::tavid_answers::Free>(*early))
      << "revealed one block after its commit";

  for (int i = 0; i < 6; ++i) state.mine_block();
  submit(reveal_of(anna_seed, anna, annas, kitten_price - 1, state.height()).tx);
  state.mine_block();
  auto underpaid = index_says("kitten");
  ASSERT_TRUE(underpaid);
  EXPECT_TRUE(std::holds_alternative<registration::tavid_answers::Free>(*underpaid))
      << "paid below the name's price";

  // Anna's reveal record copied into a transaction of Boris's coins names her as the owner and
  // pays the price, but spends nothing of hers.
  const auto copied = pay::build_op_return_tx(
      boris_seed, pay::PayNetwork::Testnet, coins_of(state, boris),
      messenger_registration::record::op_return_script(tavid::build_reveal_op_return_body(
          "kitten", tavid::owner_key_hash(anna_seed, pay::PayNetwork::Testnet, 0).value(), nonce)),
      {.least_fee = kitten_price, .payload_budget = tavid::kMaxRevealPayload});
  ASSERT_TRUE(copied);
  submit(*copied);
  state.mine_block();
  auto copy = index_says("kitten");
  ASSERT_TRUE(copy);
  EXPECT_TRUE(std::holds_alternative<registration::tavid_answers::Free>(*copy))
      << "a reveal that spends nothing of the owner's";

  const auto revealed = reveal_of(anna_seed, anna, annas, kitten_price, state.height());
  submit(revealed.tx);
  state.mine_block();
  const uint32_t revealed_at = state.height();
  const auto boris_commit = commit_of(boris_seed, boris);
  for (int i = 0; i < 6; ++i) state.mine_block();
  submit(reveal_of(boris_seed, boris, boris_commit, kitten_price, state.height()).tx);
  state.mine_block();

  auto taken = index_says("kitten");
  ASSERT_TRUE(taken) << registration::display(taken.error());
  const auto* hit = std::get_if<registration::tavid_answers::Taken>(&*taken);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->hit.txid, revealed.tx.txid);
  EXPECT_EQ(hit->hit.height, int64_t{revealed_at});
  EXPECT_EQ(hit->hit.later_claims, 1) << "boris's later reveal of the same name";
  EXPECT_EQ(hit->hit.indexed_height, int64_t{state.height()});
  EXPECT_EQ(hit->hit.owner_key_hash, revealed.owner_key_hash);
  EXPECT_EQ(registration::tavid_owner_address(hit->hit.owner_key_hash, "testnet").value(),
            anna.text);

  auto never = index_says("puppy");
  ASSERT_TRUE(never);
  EXPECT_EQ(std::get<registration::tavid_answers::Free>(*never).indexed_height,
            int64_t{state.height()});
  EXPECT_EQ(fetch(base + "/tavid/name/A%20B").status, 400);
  server.stop();
}

// What the test compares of the gateway's roster boundary.
struct BoundaryShown {
  static constexpr std::string_view kJsonName = "BoundaryShown";
  std::string boundary_hash;
  uint32_t roster_epoch = 0;
  std::string merkle_root;
  template <class V>
  void fields(V& v) {
    v("boundary_hash", boundary_hash);
    v("roster_epoch", roster_epoch);
    v("merkle_root", merkle_root);
  }
};

// A relay's port is picked before the relay binds it: one of the kernel's ephemeral range could
// meanwhile go to another listener on port 0 or to an outgoing connection, on a busy machine
// often enough to stop a devnet at its start. Each port picked lies below that range and can
// be listened on, on 127.0.0.1 as on another loopback address; a host that is no address gets
// none. A port is picked once in a process: the relay given it may not have bound it yet.
TEST(DevnetPorts, APickedPortLiesBelowTheEphemeralRangeAndCanBeListenedOn) {
  std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
  unsigned ephemeral = 0;
  ASSERT_TRUE(range >> ephemeral);
  for (const std::string host : {"127.0.0.1", "127.0.0.7"}) {
    SCOPED_TRACE(host);
    for (int pick = 0; pick < 20; ++pick) {
      const auto port = devnet::free_port(host);
      ASSERT_TRUE(port);
      EXPECT_GE(*port, 1024);
      EXPECT_LT(*port, ephemeral);
      EXPECT_TRUE(http::server::Listener::bind(host + ":" + std::to_string(*port)));
    }
  }
  EXPECT_FALSE(devnet::free_port("localhost"));

  std::set<uint16_t> picked;
  for (int pick = 0; pick < 400; ++pick) {
    const auto port = devnet::free_port();
    ASSERT_TRUE(port);
    EXPECT_TRUE(picked.insert(*port).second) << "port " << *port << " handed out twice";
  }
}

TEST(DevnetE2e, ItsRelaysJoinItsChainsRosterAndSigtermStopsEverything) {
  messenger_app::testing::TempDir dir;
  const auto net = dir.path() / "net";
  RelayProcess devnet(Launch{.args = {"--dir", net.string(), "--relays", "3", "--block-secs", "1"},
                             .env = {},
                             .program = TAVRIN_DEVNET_BIN});
  auto ready = devnet.wait_for_line("devnet ready", 120s);
  ASSERT_TRUE(ready) << devnet.out() << devnet.err();

  auto env = devnet::read_environment_file(net / "devnet.env");
  ASSERT_TRUE(env) << env.error();
  const auto relays = comma_separated((*env)["TAVRIN_DEVNET_RELAYS"]);
  ASSERT_EQ(relays.size(), 3u) << ready->c_str();
  for (const auto& file : {"root.key", "release.key", "relay-0/db.key", "relay-2/relay.sqlite"})
    EXPECT_TRUE(std::filesystem::exists(net / file)) << file;

  // What a desktop program takes from the file: the release key in minisign's form, a re-check
  // of pending registrations once a block, and the defaults naming the registry and its root.
  auto release = messenger_registration::release_signature::MinisignPublicKey::parse(
      (*env)["TAVRIN_DEVNET_RELEASE_KEY"]);
  ASSERT_TRUE(release);
  auto release_seed = base::from_hex_fixed<32>(base::trim(read_file(net / "release.key")));
  ASSERT_TRUE(release_seed);
  EXPECT_EQ(
      base::to_hex(release->public_key()),
      base::to_hex(core_crypto::signatures::KeyPair::from_bytes(*release_seed).public_key_bytes()));
  EXPECT_EQ((*env)["TAVRIN_DEVNET_CONFIRM_RECHECK_SECS"], "1");
  EXPECT_EQ((*env)["TAVRIN_LAN_DEFAULTS_DIR"], net.string());
  EXPECT_EQ(read_file(net / "lan-defaults.json"),
            R"({"registry_url":")" + (*env)["TAVRIN_REGISTRY_URL"] + R"(","root_pubkey_hex":")" +
                (*env)["TAVRIN_ROOT_PUBKEY_HEX"] + "\",\"network\":\"testnet\"}\n");

  const auto root = base::from_hex((*env)["TAVRIN_ROOT_PUBKEY_HEX"]).value();
  const Answer info = fetch((*env)["TAVRIN_DEVNET_GATEWAY_URL"] + "/server/info");
  EXPECT_NE(info.body.find((*env)["TAVRIN_DEVNET_GENESIS"]), std::string::npos) << info.body;
  const std::string served = fetch((*env)["TAVRIN_REGISTRY_URL"] + "/v1/registry/relay-list").body;
  // A client that offers to decode br reads the same bytes, sent compressed.
  const Answer compressed =
      fetch((*env)["TAVRIN_REGISTRY_URL"] + "/v1/registry/relay-list", {http::accept_compressed()});
  EXPECT_EQ(compressed.encoding, "br");
  EXPECT_EQ(compressed.body, served);
  auto list = wire_json::from_json<SignedRelayListV2>(served);
  ASSERT_TRUE(list);
  auto listed = list->verify(root, "testnet", static_cast<int64_t>(std::time(nullptr)), 0);
  ASSERT_TRUE(listed);
  std::vector<std::string> listed_bases;
  for (const auto& endpoint : *listed) listed_bases.push_back(endpoint.https);
  std::ranges::sort(listed_bases);
  auto started = relays;
  std::ranges::sort(started);
  EXPECT_EQ(listed_bases, started);
  // Each relay serves its data routes: it holds itself a member of the devnet's roster. And it
  // takes in the descriptors of its two peers, which the gateway's roster anchors.
  for (size_t i = 0; i < relays.size(); ++i) {
    const auto log = net / ("relay-" + std::to_string(i)) / "relay.log";
    const Answer stats = fetch(relays[i] + "/v1/admin/stats");
    EXPECT_NE(stats.status, 503) << stats.body << "\n" << read_file(log);
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (read_file(log).find("held 2 of 2") == std::string::npos &&
           std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(200ms);
    EXPECT_NE(read_file(log).find("held 2 of 2"), std::string::npos) << read_file(log);
  }

  // The faucet pays through the payment gateway, and the next block confirms the payment; two
  // payments begun at once are both made.
  namespace pay = messenger_onchain_pay;
  const auto payee =
      pay::derive_address(base::Bytes(32, 0x71), pay::PayNetwork::Testnet, 0, 0).value();
  const auto second_payee =
      pay::derive_address(base::Bytes(32, 0x72), pay::PayNetwork::Testnet, 0, 0).value();
  const Answer before = fetch((*env)["TAVRIN_DEVNET_GATEWAY_URL"] + "/server/info");
  const auto best = before.body.find("\"best_height\":");
  ASSERT_NE(best, std::string::npos) << before.body;
  const uint64_t height_before_payments = std::stoull(before.body.substr(best + 14));
  RelayProcess fund(Launch{.args = {"fund", payee.text, "250000", "--dir", net.string()},
                           .env = {},
                           .program = TAVRIN_DEVNET_BIN});
  RelayProcess second_fund(
      Launch{.args = {"fund", second_payee.text, "125000", "--dir", net.string()},
             .env = {},
             .program = TAVRIN_DEVNET_BIN});
  EXPECT_EQ(fund.wait_exit(30s), 0) << fund.out() << fund.err();
  EXPECT_EQ(second_fund.wait_exit(30s), 0) << second_fund.out() << second_fund.err();
  EXPECT_TRUE(fund.out().starts_with("funded " + payee.text + " with 250000 atoms: txid "))
      << fund.out();
  auto gateway =
      pay::client::PayClient::create((*env)["TAVRIN_DEVNET_GATEWAY_URL"], {}, false, 10).value();
  auto confirmed_to = [&](const pay::Address& address) {
    std::vector<pay::client::RawUtxo> confirmed;
    for (int i = 0; i < 100 && confirmed.empty(); ++i) {
      confirmed = gateway.fetch_utxos({{base::to_hex(address.script)}}, 1).value();
      if (confirmed.empty()) std::this_thread::sleep_for(100ms);
    }
    return confirmed;
  };
  const auto confirmed = confirmed_to(payee);
  ASSERT_EQ(confirmed.size(), 1u);
  EXPECT_EQ(confirmed[0].value_sat, 250000u);
  EXPECT_NE(fund.out().find(confirmed[0].txid), std::string::npos);
  const auto second_confirmed = confirmed_to(second_payee);
  ASSERT_EQ(second_confirmed.size(), 1u);
  EXPECT_EQ(second_confirmed[0].value_sat, 125000u);

  // A light client of the devnet's profile proves the payment from the genesis: the gateway's
  // header pages under the devnet's proof-of-work rule and its Merkle proof.
  messenger_registration::headerchain::install_pow_rule(
      messenger_registration::headerchain::kDevnetPowRule);
  const auto genesis = messenger_gateway_client::rev32((*env)["TAVRIN_DEVNET_GENESIS"]).value();
  const auto profiles = messenger_gateway_client::ChainProfiles::developer(
      {"devnet", (*env)["TAVRIN_DEVNET_GENESIS"]});
  auto light = messenger_gateway_client::GatewayClient::for_gateway(
                   (*env)["TAVRIN_DEVNET_GATEWAY_URL"], {}, std::nullopt)
                   .value();
  light.with_profiles(profiles).with_chain("testnet", genesis);
  auto memory = messenger_gateway_client::proven_headers::ProvenHeaders::create(genesis);
  auto proven = light.verify_inclusion_proving(confirmed[0].txid, *memory);
  ASSERT_TRUE(proven) << messenger_gateway_client::debug(proven.error());
  EXPECT_GT(proven->second, height_before_payments) << "above the blocks made before the payment";

  const std::string roster_before =
      fetch((*env)["TAVRIN_DEVNET_GATEWAY_URL"] + "/network/roster/boundary").body;
  ::kill(devnet.pid(), SIGTERM);
  EXPECT_EQ(devnet.wait_exit(30s), 0) << devnet.out() << devnet.err();
  for (const auto& relay : relays) EXPECT_EQ(fetch(relay + "/health").status, 0) << relay;

  // Started again in its directory it goes on with the chain it kept, where it listened before:
  // the payment is still there, the roster needs no new attestation, and the height goes on.
  {
    RelayProcess again(Launch{.args = {"--dir", net.string(), "--relays", "3", "--block-secs", "1"},
                              .env = {},
                              .program = TAVRIN_DEVNET_BIN});
    ASSERT_TRUE(again.wait_for_line("devnet ready", 120s)) << again.out() << again.err();
    EXPECT_NE(again.out().find("goes on at height"), std::string::npos) << again.out();
    auto kept = devnet::read_environment_file(net / "devnet.env");
    ASSERT_TRUE(kept);
    for (const char* name : {"TAVRIN_DEVNET_GENESIS", "TAVRIN_DEVNET_GATEWAY_URL",
                             "TAVRIN_REGISTRY_URL", "TAVRIN_DEVNET_RELAYS"})
      EXPECT_EQ((*kept)[name], (*env)[name]) << name;
    auto coins = gateway.fetch_utxos({{base::to_hex(payee.script)}}, 1);
    ASSERT_TRUE(coins);
    ASSERT_EQ(coins->size(), 1u);
    EXPECT_EQ((*coins)[0].txid, confirmed[0].txid);
    // The same roster as before, to the byte: its relays announced themselves again and are
    // its members still, and the confirmations come from the height it kept.
    const Answer boundary = fetch((*env)["TAVRIN_DEVNET_GATEWAY_URL"] + "/network/roster/boundary");
    auto before = wire_json::from_json<BoundaryShown>(roster_before);
    auto after = wire_json::from_json<BoundaryShown>(boundary.body);
    ASSERT_TRUE(before && after) << roster_before << "\n" << boundary.body;
    EXPECT_EQ(after->roster_epoch, before->roster_epoch);
    EXPECT_EQ(after->boundary_hash, before->boundary_hash);
    EXPECT_EQ(after->merkle_root, before->merkle_root);
    auto memory_again = messenger_gateway_client::proven_headers::ProvenHeaders::create(genesis);
    auto light_again = messenger_gateway_client::GatewayClient::for_gateway(
                           (*env)["TAVRIN_DEVNET_GATEWAY_URL"], {}, std::nullopt)
                           .value();
    light_again.with_profiles(profiles).with_chain("testnet", genesis);
    auto proven_again = light_again.verify_inclusion_proving(confirmed[0].txid, *memory_again);
    ASSERT_TRUE(proven_again) << messenger_gateway_client::debug(proven_again.error());
    EXPECT_EQ(proven_again->second, proven->second);

    // One relay ends: the devnet says which and how, and the rest of the network goes on.
    const int relay_pid =
        child_with_env(again.pid(), "TAVRIN_RELAY_DB=" + (net / "relay-1" / "relay.sqlite").string());
    ASSERT_GT(relay_pid, 0);
    ::kill(relay_pid, SIGKILL);
    const std::string told = "tavrin-devnet: relay 1 (" + relays[1] + ") ended (signal 9); see " +
                             (net / "relay-1" / "relay.err.log").string() +
                             "; the network goes on without it\n";
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (again.err().find(told) == std::string::npos && std::chrono::steady_clock::now() < until)
      (void)again.wait_for_line("a line no devnet prints", 200ms);
    EXPECT_NE(again.err().find(told), std::string::npos) << again.err();
    auto height = [&] {
      const Answer info = fetch((*env)["TAVRIN_DEVNET_GATEWAY_URL"] + "/server/info");
      const auto at = info.body.find("\"best_height\":");
      return at == std::string::npos ? uint64_t(0) : std::stoull(info.body.substr(at + 14));
    };
    const uint64_t height_at_end = height();
    (void)again.wait_for_line("a line no devnet prints", 1500ms);
    EXPECT_GT(height(), height_at_end) << "blocks are still mined";
    EXPECT_EQ(fetch(relays[0] + "/health").status, 200);
    EXPECT_EQ(fetch(relays[1] + "/health").status, 0);
    EXPECT_EQ(std::count(again.err().begin(), again.err().end(), '\n'), 1) << again.err();
    ::kill(again.pid(), SIGTERM);
    EXPECT_EQ(again.wait_exit(30s), 0) << again.out() << again.err();
  }
  // Asked for a new chain, it mines a new genesis.
  RelayProcess fresh(
      Launch{.args = {"--dir", net.string(), "--relays", "1", "--block-secs", "1", "--new-chain"},
             .env = {},
             .program = TAVRIN_DEVNET_BIN});
  ASSERT_TRUE(fresh.wait_for_line("devnet ready", 120s)) << fresh.out() << fresh.err();
  auto renewed = devnet::read_environment_file(net / "devnet.env");
  ASSERT_TRUE(renewed);
  EXPECT_NE((*renewed)["TAVRIN_DEVNET_GENESIS"], (*env)["TAVRIN_DEVNET_GENESIS"]);
  ::kill(fresh.pid(), SIGTERM);
  EXPECT_EQ(fresh.wait_exit(30s), 0) << fresh.out() << fresh.err();
}

}  // namespace
}  // namespace e2e
