// A real tavrin-relay-server on a real store whose system clock reads wrong: set ahead before it
// starts, or stepped ahead while it runs (TAVRIN_RELAY_TEST_CLOCK_OFFSET_FILE moves the relay's
// reading of the system clock, the boot clock is left alone), and one that really was stopped for
// a month. What it keeps stays kept, and polls answer it, until the clock is trusted: by the
// chain tip's header or by the operator's setting; then what expired is gone.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "base/clock.h"
#include "core_crypto/testing/fixed_keys.h"
#include "gateway_relay.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_gateway_client/testing/fake_gateway.h"
#include "messenger_gateway_client/testing/header_pages.h"
#include "messenger_gateway_client/testing/roster_answers.h"
#include "messenger_gateway_client/testing/roster_gateway.h"
#include "messenger_registration/spv_pow.h"
#include "messenger_registration/testing/chain_fixture.h"
#include "messenger_relay_protocol/mailbox.h"
#include "messenger_relay_store/relay_store.h"
#include "running_relay.h"

namespace e2e {
namespace {

namespace gwt = messenger_gateway_client::testing;
namespace fixture = messenger_registration::testing;
namespace proto = messenger_relay_protocol;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr int64_t kDay = 86400;
constexpr int64_t kLife = 14 * kDay;  // of every stored envelope
constexpr size_t kStored = 10;
constexpr uint8_t kRelaySeed = 0x41;
const base::Bytes kOwner = {'o', 'w', 'n'};

// How a case ends: the relay started again with the operator's setting, or a chain whose tip
// header is stamped with the time the relay's clock reads.
enum class Confirmed { BySetting, ByChain };

class RelayClockE2e : public ::testing::Test {
 protected:
  // A store holding kStored envelopes of mailbox "box", all written `days_ago` days ago, which
  // it records as its newest write.
  void write_store(int64_t days_ago) {
    messenger_relay_store::RelayStoreLimits limits;
    limits.message_ttl_secs = uint64_t(kLife);
    limits.rate_limit_window_secs = 3600;
    limits.max_envelope_bytes = 65536;
    limits.max_mailbox_bytes = 1 << 20;
    limits.max_envelopes_per_mailbox = 100;
    limits.max_upload_bytes_per_sender_window = 1 << 20;
    limits.max_first_contact_per_recipient_window = 100;
    auto store = MUST(messenger_relay_store::RelayStore::open(
        (dir_.path() / "relay.sqlite").string(), limits, messenger_relay_store::RelayMode::Public,
        base::as_bytes(std::string_view(kStoredRelayKey))));
    const int64_t at = int64_t(base::unix_seconds()) - days_ago * kDay;
    MUST(store.register_mailbox("box", kOwner, at));
    for (size_t i = 0; i < kStored; ++i) {
      messenger_relay_store::Envelope envelope;
      envelope.header.protocol_version = 3;
      envelope.header.envelope_id = "kept-" + std::to_string(i);
      envelope.header.recipient_mailbox = "box";
      envelope.header.nonce = base::to_bytes(envelope.header.envelope_id);
      envelope.header.ttl_secs = uint64_t(kLife);
      envelope.payload.sealed_blob = {1, 2, 3};
      MUST(store.enqueue_with_contact_gate(envelope, base::Bytes(16, 5), std::nullopt, {}, at));
    }
    MUST(store.reset_write_time(at));
  }

  // The seconds the relay's reading of the system clock is moved by, from now on.
  void set_clock(int64_t offset) { std::ofstream(offset_file()) << offset << "\n"; }
  std::string offset_file() const { return (dir_.path() / "clock-offset").string(); }

  std::map<std::string, std::string> env(std::map<std::string, std::string> extra = {}) const {
    auto env = stored_relay_env(dir_.path(), std::move(extra));
    env["TAVRIN_RELAY_TEST_CLOCK_OFFSET_FILE"] = offset_file();
    return env;
  }

  // A relay listed in the chain's roster, whose gateway's tip header reads `tip_time`.
  std::map<std::string, std::string> chain_env(int64_t tip_time) {
    give_relay_identity(dir_.path(), kRelaySeed);
    auto shape = gwt::kV1;
    shape.relay_ids = {base::testing::filled(0x11),
                       core_crypto::testing::filled_key(kRelaySeed).public_key_bytes()};
    const auto chain = fixture::roster_chain(shape);
    gwt::serve_boundary(gateway_, chain);
    auto headers = fixture::make_chain(3, chain.height);
    for (auto& header : headers) header.time = uint32_t(tip_time - 120);
    headers.back().time = uint32_t(tip_time);
    fixture::relink(headers, 0);
    auto tip = gwt::anchor_answer(chain, 60);
    tip.anchor->block_hash =
        messenger_gateway_client::display_hex(messenger_registration::spv::block_identity(headers[0]));
    tip.tip_height = chain.height + 2;
    gateway_.answer_json("/network/roster/anchor", gwt::to_json(tip));
    gwt::serve(gateway_, gwt::header_pages(headers, 0, chain.height + 2, 10));
    auto with_chain = gateway_relay_env(dir_.path(), gateway_.base(), 1);
    with_chain["TAVRIN_RELAY_TEST_CLOCK_OFFSET_FILE"] = offset_file();
    return with_chain;
  }

  // The envelope ids a poll of "box" answers.
  static std::vector<std::string> polled(const RunningRelay& relay) {
    auto envelopes = relay.client->poll_mailbox(proto::PollRequest{"box", kOwner, {}, 100});
    if (!envelopes) {
      ADD_FAILURE() << "the poll failed\n" << relay.process.err();
      return {};
    }
    std::vector<std::string> ids;
    for (const auto& envelope : *envelopes) ids.push_back(envelope.header.envelope_id);
    return ids;
  }

  // The envelopes the store holds, as the relay's statistics count them, once they are `want`
  // or a few seconds have passed. The first sweep runs beside the start, on a thread of its own.
  static int64_t stored(RunningRelay& relay, size_t want) {
    const auto until = std::chrono::steady_clock::now() + seconds(5);
    int64_t held = relay.metric("pending_envelopes").value_or(-1);
    while (held != int64_t(want) && std::chrono::steady_clock::now() < until) {
      relay.out_after(milliseconds(50));
      held = relay.metric("pending_envelopes").value_or(-1);
    }
    return held;
  }
  // Time for the first sweep of a small store, before what it must keep is counted.
  static void after_first_sweep(RunningRelay& relay) { relay.out_after(milliseconds(300)); }

  messenger_app::testing::TempDir dir_;
  gwt::FakeGateway gateway_;
};

TEST_F(RelayClockE2e, MailIsKeptUntilTheClockIsTrustedAndExpiresThen) {
  struct Case {
    const char* what;
    int64_t written_days_ago;  // the store's envelopes and newest write
    int64_t ahead_at_start;    // the relay's clock against the true time as it starts
    bool steps_while_running;  // 100 days ahead while the first relay runs, one envelope arriving
    Confirmed confirmed;
  } cases[] = {
      {"a step ahead while running with a write, then restart", 0, 0, true, Confirmed::BySetting},
      {"a start 29 days ahead", 0, 29 * kDay, false, Confirmed::BySetting},
      {"a start after a real month off", 30, 0, false, Confirmed::BySetting},
      {"a start 29 days ahead, then confirmed by the chain", 0, 29 * kDay, false,
       Confirmed::ByChain},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* suffix : {"", "-wal", "-shm"})
      std::filesystem::remove(dir_.path().string() + "/relay.sqlite" + suffix);
    write_store(c.written_days_ago);
    set_clock(c.ahead_at_start);
    size_t arrived = 0;  // envelopes that came under the stepped clock: they live on
    if (c.steps_while_running) {
      RunningRelay relay(env());
      ASSERT_TRUE(relay.client);
      EXPECT_EQ(polled(relay).size(), kStored);
      set_clock(100 * kDay);
      proto::EnqueueRequest request;
      request.envelope.header.protocol_version = 3;
      request.envelope.header.envelope_id = "under-the-step";
      request.envelope.header.recipient_mailbox = "box";
      request.envelope.header.nonce = base::to_bytes(std::string_view("under-the-step"));
      request.envelope.header.ttl_secs = uint64_t(kLife);
      request.envelope.payload.sealed_blob = {4, 5, 6};
      request.sender_blind_token.assign(16, 7);
      ASSERT_TRUE(relay.client->enqueue_envelope(request)) << relay.process.err();
      arrived = 1;
      // The stepped clock hides nothing that is stored.
      EXPECT_EQ(polled(relay).size(), kStored + arrived);
      relay.out_after(milliseconds(50));
      EXPECT_TRUE(relay.warns("[relay-clock] the system clock moved ")) << relay.process.err();
      relay.process.kill_hard();
    }
    const bool by_chain = c.confirmed == Confirmed::ByChain;
    const int64_t reads = int64_t(base::unix_seconds()) + c.ahead_at_start;
    {
      // Started on a clock further ahead of the store's newest write than the shortest life
      // it grants: it serves, and its first sweep has run when it listens.
      RunningRelay relay(by_chain ? chain_env(reads) : env());
      ASSERT_TRUE(relay.client);
      EXPECT_TRUE(relay.warns("Until the clock is confirmed, expiry goes by the time the relay "
                              "counts from that write"))
          << relay.process.err();
      if (by_chain) {
        // The poller asks the gateway at once: its tip's header agrees with the clock.
        const auto until = std::chrono::steady_clock::now() + seconds(10);
        while (relay.process.err().find("agrees with the chain tip") == std::string::npos &&
               std::chrono::steady_clock::now() < until)
          relay.out_after(milliseconds(100));
        EXPECT_TRUE(relay.warns("Tavrin relay: the system clock agrees with the chain tip's "
                                "time; expiry goes by it again"))
            << relay.process.err();
        EXPECT_EQ(polled(relay).size(), arrived) << "expired once the clock is trusted";
        continue;
      }
      after_first_sweep(relay);
      EXPECT_EQ(polled(relay).size(), kStored + arrived);
      EXPECT_EQ(stored(relay, kStored + arrived), int64_t(kStored + arrived));
    }
    // The operator takes the clock as it reads: the first sweep removes what it aged (after a
    // month, the mailbox nobody could poll with it).
    RunningRelay confirmed(env({{"TAVRIN_RELAY_ALLOW_CLOCK_JUMP", "1"}}));
    ASSERT_TRUE(confirmed.client);
    EXPECT_EQ(stored(confirmed, arrived), int64_t(arrived));
    if (arrived > 0) {
      EXPECT_EQ(polled(confirmed), std::vector<std::string>{"under-the-step"});
    }
  }
}

}  // namespace
}  // namespace e2e
