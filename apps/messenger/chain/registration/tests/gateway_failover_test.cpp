/*
 * Checks reads that try a list of gateway addresses in order, against fake gateways that record
 * the requests they get. No reply or a 5xx moves the walk on, while a 404, a malformed body or
 * another chain stops it with a refusal. Before the wanted path, the client asks a gateway for
 * /server/info and checks its chain. A successful failover read also returns the address that
 * answered, which the caller can store through note_active_gateway.
 */
#include "messenger_app/registration/gateway_failover.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stop_token>

#include "messenger_app/registration/gateway_config.h"
#include "messenger_app/swarm_routing/testing/relay_lists.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_gateway_client/testing/fake_gateway.h"
#include "messenger_gateway_client/testing/tavid_ladder_answer.h"
#include "registration_fixtures.h"

namespace messenger_app::registration {
namespace {

using Kind = gw::GatewayError::Kind;
using gw::GatewayError;
using gw::testing::FakeGateway;
using messenger_app::testing::kDown;
using messenger_app::testing::kTransport;

// A gateway of the test process's accepted chain.
class ChainGateway : public FakeGateway {
 public:
  // Without the accepted genesis here a read would stop before the path under test. A test that
  // needs a foreign chain overwrites this answer.
  ChainGateway() {
    answer_json("/server/info",
                gw::testing::server_info_body(
                    "testnet", swarm_routing::testing::accepted_test_chain().genesis_hex));
  }
  size_t asked(std::string_view path) const {
    size_t n = 0;
    for (const auto& p : paths()) n += p == path;
    return n;
  }
};

const std::string kRelays = R"({"height":7,"relays":[]})";

TEST(GatewayRefusalRu, TextsByKind) {
  // A bare 404 must not be taken for "not found": the text says the check did not take place, and
  // the tag at its end keeps the error's short name.
  EXPECT_EQ(gateway_refusal_ru(GatewayError::status(404)),
            "шлюз ответил 404 и не назвал причину: это НЕ ответ «не найдено» — отсутствия (ни "
            "регистрации, ни транзакции) шлюз не назвал, по существу он не ответил, и проверка не "
            "состоялась. Проверьте адрес шлюза во вкладке «Сеть» [Status(404)]");
  EXPECT_EQ(gateway_refusal_ru(Kind::NotInBlock),
            "в мемпуле, ждём блока: шлюз знает транзакцию, но она ещё не в блоке — доказательства "
            "включения пока нет; спросите снова после следующего блока [NotInBlock]");
  std::string chain = gateway_refusal_ru(Kind::ChainMismatch);
  EXPECT_EQ(chain,
            "шлюз объявил ДРУГУЮ СЕТЬ, чем эта сборка: сборка принимает [\"testnet\", "
            "\"test\"]. Ни один рабочий запрос к нему не" +
                std::string(14, ' ') +
                "отправлен. Смените адрес шлюза во вкладке «Сеть». [ChainMismatch]");
  std::string prefix = swarm_routing::testing::accepted_test_chain().genesis_hex.substr(0, 16);
  std::string genesis = gateway_refusal_ru(Kind::GenesisMismatch);
  EXPECT_EQ(genesis, "шлюз стоит на ДРУГОЙ ЦЕПИ: genesis, который он назвал, не тот, что "
                     "вкомпилирован" +
                         std::string(18, ' ') +
                         "в эту сборку (эта сборка принимает только цепь с genesis " + prefix +
                         "…). Ни один рабочий запрос к нему не отправлен." + std::string(18, ' ') +
                         "Смените адрес шлюза во вкладке «Сеть». [GenesisMismatch]");
  EXPECT_EQ(gateway_refusal_ru(GatewayError::retired_chain("testnet-0.2.0")),
            "шлюз стоит на ЦЕПИ testnet-0.2.0, которую заменил сброс тестнета 0.3.0: эта сборка с "
            "ней не работает. Ни один рабочий запрос к нему не отправлен. Шлюз ещё не перешёл на "
            "0.3.0, либо адрес устарел. Смените адрес шлюза во вкладке «Сеть». [RetiredChain]");
  // The reason in the middle comes from the ladder check, so the two ends alone are compared.
  std::string ladder = gateway_refusal_ru(
      GatewayError::tavid_ladder_refused(gw::tavid_ladder::TavidLadderRefusal{}));
  EXPECT_TRUE(ladder.starts_with("шлюз прислал лестницу цен имени, по которой клиент не платит: "));
  EXPECT_TRUE(ladder.ends_with(". Ни одна транзакция не построена. [TavidLadderRefused]"));
  // Kinds without a Russian text show the bare short name, and so does a 503, although a 404 has a
  // long text.
  EXPECT_EQ(gateway_refusal_ru(Kind::Unavailable), "Unavailable");
  EXPECT_EQ(gateway_refusal_ru(GatewayError::status(503)), "Status(503)");
  EXPECT_EQ(gateway_refusal_ru(GatewayError::spki_pin_unproven("ab")),
            "SpkiPinUnproven { pinned: \"ab\" }");
}

// Whether another gateway may be asked is decided here. Unavailable and 5xx, tested up to 599,
// mean that this gateway gave no real answer. 404 and Malformed stop the walk, as asking further
// would hide the refusal behind another gateway's data.
TEST(ReadStep, ClassifiesReads) {
  using Read = base::Result<int, GatewayError>;
  EXPECT_EQ(std::get<read_steps::Done<int>>(read_step(Read(5))).value, 5);
  EXPECT_EQ(std::get<read_steps::TryNext>(read_step(Read(base::fail(GatewayError(Kind::Unavailable))))).text,
            "Unavailable");
  EXPECT_EQ(std::get<read_steps::TryNext>(read_step(Read(base::fail(GatewayError::status(599))))).text,
            "Status(599)");
  EXPECT_EQ(std::get<read_steps::Refused>(read_step(Read(base::fail(GatewayError::status(404))))).text,
            gateway_refusal_ru(GatewayError::status(404)));
  EXPECT_EQ(std::get<read_steps::Refused>(read_step(Read(base::fail(GatewayError(Kind::Malformed))))).text,
            "Malformed");
}

TEST(GatewayFailover, Orders) {
  // No targets.
  EXPECT_EQ(network_relays_failover({}, kTransport).error(), kNoGatewayConfigured);

  // 502, then 404: the second target's refusal alone is shown.
  {
    // second has no answer set for the relay path, and the fake replies 404 to it.
    ChainGateway first, second;
    first.answer("/network/relays", {.status = 502});
    std::vector<std::string> targets = {first.base(), second.base()};
    EXPECT_EQ(network_relays_failover(targets, kTransport).error(),
              second.base() + ": " + gateway_refusal_ru(GatewayError::status(404)));
    // A 5xx moves on at once, without a second try at the same gateway.
    EXPECT_EQ(first.asked("/network/relays"), 1u);
  }
  // Another genesis stops at the first target.
  {
    ChainGateway first, second;
    // This replaces the constructor's answer: the network name still fits and the genesis alone
    // differs.
    first.answer_json("/server/info", gw::testing::server_info_body("testnet", std::string(64, 'e')));
    // second would answer well, so its empty request list shows that the walk stopped before even
    // asking it for /server/info.
    second.answer_json("/network/relays", kRelays);
    std::vector<std::string> targets = {first.base(), second.base()};
    auto relays = network_relays_failover(targets, kTransport);
    ASSERT_FALSE(relays.has_value());
    EXPECT_EQ(relays.error(), first.base() + ": " + gateway_refusal_ru(Kind::GenesisMismatch));
    EXPECT_TRUE(second.requests().empty());
  }
  // Every target unavailable or 5xx.
  {
    // kDown gives no reply and second gives 503. The error counts both targets but quotes the last
    // failure alone.
    ChainGateway second;
    second.answer("/network/params", {.status = 503});
    std::vector<std::string> targets = {kDown, second.base()};
    EXPECT_EQ(network_params_failover(targets, kTransport).error(),
              "шлюзы недоступны: ни один из 2 не ответил по существу (нет ответа или отказ "
              "сервера) — последний " +
                  second.base() + ": Status(503)");
  }
  // A target no client can be built for is refused with the builder's error.
  std::vector<std::string> unpinned = {"https://gateway.example", kDown};
  // An https address without a pin stops the walk instead of moving it on. Had kDown been tried
  // next, the error would be the one for unreachable gateways.
  EXPECT_EQ(network_relays_failover(unpinned, kTransport).error(),
            "https://gateway.example: SpkiPinMissing");
}

TEST(GatewayFailover, WithThePrimaryDownTheBackupAnswersAndIsNoted) {
  messenger_app::testing::TempDir dir;
  auto db = messenger_app::testing::scratch_db(dir);
  ChainGateway backup;
  backup.answer_json("/network/relays", kRelays);
  ASSERT_TRUE(save_gateway(db, {.url = kDown, .backup_url = backup.base()}).has_value());

  auto targets = gateway_targets_from_db(db);  // read under the caller's lock
  auto relays = network_relays_failover(targets, kTransport);
  ASSERT_TRUE(relays.has_value()) << relays.error();
  EXPECT_EQ(relays->first.height, 7u);
  EXPECT_EQ(relays->second, backup.base());
  // The failover call takes no database, so the caller has to note the address. It comes back
  // exactly as it stood in the targets, which lets the status match it to the backup slot.
  note_active_gateway(db, relays->second);
  EXPECT_EQ(active_gateway_status(db), (std::pair<std::string, std::string>{"backup", backup.base()}));
}

TEST(WorkerRelayListRead, OutcomesAndCancellation) {
  ChainGateway gateway;
  gateway.answer_json("/network/relays", kRelays);
  // This read asks one gateway and knows no backup; the empty stop token can never be raised.
  auto read = worker_relay_list_read(gateway.base(), kTransport, {});
  ASSERT_TRUE(std::holds_alternative<gw::RelayList>(read));
  EXPECT_EQ(std::get<gw::RelayList>(read).height, 7u);

  EXPECT_EQ(worker_relay_list_read("https://gateway.example", kTransport, {}),
            WorkerRelayListRead(relay_list_reads::Failed{"SpkiPinMissing"}));
  EXPECT_EQ(worker_relay_list_read(kDown, kTransport, {}),
            WorkerRelayListRead(relay_list_reads::Failed{"Unavailable"}));

  std::stop_source raised;
  raised.request_stop();
  // Comparing the count before and after shows that a stop raised beforehand prevents the
  // /server/info request as well.
  size_t before = gateway.requests().size();
  EXPECT_EQ(worker_relay_list_read(gateway.base(), kTransport, raised.get_token()),
            WorkerRelayListRead(relay_list_reads::Cancelled{}));
  EXPECT_EQ(gateway.requests().size(), before);

  // The fake holds the relay-list request and raises the stop while holding it.
  ChainGateway holding;
  holding.answer_json("/network/relays", kRelays);
  std::stop_source source;
  // Request 1 is /server/info and request 2 the relay list, so the stop arrives while the second
  // is in flight. The 30-second timeout leaves the stop as the cause of the early end.
  holding.stop_at_request(2, [&] { source.request_stop(); });
  EXPECT_EQ(worker_relay_list_read(holding.base(), {.timeout_secs = 30}, source.get_token()),
            WorkerRelayListRead(relay_list_reads::Cancelled{}));
  EXPECT_EQ(holding.paths(), (std::vector<std::string>{"/server/info", "/network/relays"}));
}

TEST(TavidLadderFailover, AsksInOrderAndStopsAtABadLadder) {
  const auto& transport = kTransport;
  namespace gwt = messenger_gateway_client::testing;
  ChainGateway down, good, bad;
  down.answer("/tavid/ladder", {.status = 503});
  good.answer_json("/tavid/ladder", gwt::Ladder().json());
  // The field holds raw JSON, so the escaped quotes make era_base the string "0" in the body; that
  // one change gets the ladder refused.
  bad.answer_json("/tavid/ladder", gwt::with([](gwt::Ladder& l) { l.era_base = "\"0\""; }).json());

  std::vector<std::string> targets = {down.base(), good.base()};
  auto [ladder, target] = MUST(tavid_ladder_failover(targets, transport));
  EXPECT_EQ(target, good.base());
  EXPECT_EQ(ladder.tiers().size(), 6u);

  // The 503 is passed over, but the bad ladder stops the walk although a good gateway follows: a
  // refused price list is reported, not silently replaced by another gateway's.
  targets = {down.base(), bad.base(), good.base()};
  auto refused = tavid_ladder_failover(targets, transport);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().starts_with(
      bad.base() + ": шлюз прислал лестницу цен имени, по которой клиент не платит: "))
      << refused.error();
  EXPECT_TRUE(refused.error().ends_with(". Ни одна транзакция не построена. [TavidLadderRefused]"));
  // The good gateway behind the bad one was not asked again.
  auto good_paths = good.paths();
  EXPECT_EQ(std::count(good_paths.begin(), good_paths.end(), "/tavid/ladder"), 1);

  targets = {down.base()};
  auto none = tavid_ladder_failover(targets, transport);
  ASSERT_FALSE(none.has_value());
  EXPECT_TRUE(none.error().starts_with("шлюзы недоступны: ни один из 1 не ответил по существу"));
  // An empty list has its own error and does not get the "none of N answered" text.
  auto unset = tavid_ladder_failover({}, transport);
  ASSERT_FALSE(unset.has_value());
  EXPECT_EQ(unset.error(), kNoGatewayConfigured);
}

}  // namespace
}  // namespace messenger_app::registration
