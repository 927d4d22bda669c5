/*
 * Pins the words and codes that the worker reports for failures, and checks two helpers around
 * sending: the random pause and the upkeep of channel read tokens. The functions are called
 * directly, and those that need stored state get a scratch database. Random draws, sleeping, the
 * channel list and the upkeep itself are passed in as lambdas, so a test sees what was asked of
 * them. A change of wording has to be made here too.
 */
#include "messenger_app/worker/failure_texts.h"

#include <gtest/gtest.h>

#include "messenger_app/publication/publish_failure.h"
#include "messenger_app/relay_bootstrap/self_host_relay.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_app/worker/channel_read_tokens.h"
#include "messenger_app/worker/send_jitter.h"
#include "messenger_store/contacts.h"

namespace {

using namespace messenger_app::runtime;
using messenger_app::messaging::MessagingError;
using messenger_app::relay_wizard::RelayWizardErrorKind;
using messenger_app::testing::scratch_db;
using messenger_app::testing::TempDir;
using messenger_relay_client::RelayClientError;
using Kind = RelayClientError::Kind;

TEST(WorkerFailureTexts, RelayErrorDetailOfEveryKind) {
  struct Case {
    RelayClientError error;
    std::string_view text;
  };
  // The loop walks this table and not the enum, so a new kind needs a row of its own. A server
  // error carries its status into the text: server(503) ends in "(503)".
  const Case cases[] = {
      {Kind::RelayUnavailable, "TCP unreachable / not responding"},
      {Kind::Unauthorized, "reachable but unauthorized"},
      {Kind::QuotaExceeded, "quota exceeded (507: no room, waiting may help)"},
      {Kind::PayloadTooLarge,
       "payload too large (413: item longer than the published per-item limit)"},
      {Kind::Malformed, "unexpected response (not a Tavrin relay?)"},
      {Kind::RateLimited, "rate limited"},
      {Kind::Expired, "expired"},
      {Kind::NotFound, "endpoint not found (old relay?)"},
      {Kind::Conflict, "conflict"},
      {Kind::ProtocolMismatch, "protocol mismatch (old/incompatible relay)"},
      {RelayClientError::server(503), "relay server error (503)"},
      {RelayClientError::server(500), "relay server error (500)"},
      {Kind::ProxyRequired, "proxy required but not configured"},
  };
  for (const Case& c : cases) EXPECT_EQ(relay_error_detail(c.error), c.text) << c.text;
}

TEST(WorkerFailureTexts, RelayStakeCodesInTheWizardsOrder) {
  // The position in this list is the numeric value of the enumerator: codes[4],
  // "insufficient-funds", is checked against RelayWizardErrorKind(4). Reordering the enum, or
  // inserting a kind before the end, shifts the pairs and fails the loop.
  const std::string_view codes[] = {
      "no-binding",    "bad-binding",         "no-gateway",          "min-stake-unknown",
      "insufficient-funds", "already-staked", "nothing-to-dereg",    "bad-network",
      "gateway-error", "tx-error",            "package-refused",     "epoch-boundary-near",
      "epoch-length-unknown"};
  for (size_t i = 0; i < std::size(codes); ++i)
    EXPECT_EQ(relay_stake_failure_code(RelayWizardErrorKind(i)), codes[i]) << i;
  EXPECT_EQ(relay_stake_failure_code(RelayWizardErrorKind::EpochLengthUnknown),
            "epoch-length-unknown");
}

TEST(WorkerFailureTexts, RequestChannelDetailCarriesTheWords) {
  EXPECT_EQ(request_channel_failure_detail(MessagingError::relay(RelayClientError::Kind::RateLimited)),
            "канал запросов не опубликован: реле просит обращаться реже");
  // The owner refusal is explained behind the prefix, and its code is still found there.
  const std::string refused =
      request_channel_failure_detail(MessagingError::relay(RelayClientError::Kind::Unauthorized));
  EXPECT_TRUE(refused.starts_with("канал запросов не опубликован: реле не признаёт"));
  EXPECT_EQ(messenger_app::messaging::publish_failure_code(refused), "owner-refused");
}

TEST(WorkerFailureTexts, KeyAcceptanceReplyReadsTheStoredTrust) {
  TempDir dir;
  auto db = scratch_db(dir);
  const std::string kNoKey =
      "новый ключ контакта не принят: нового ключа на руках нет — добавьте контакт заново по "
      "свежей карточке";
  struct Case {
    std::optional<std::string_view> trust;  // nothing: no such contact
    messenger_app::messaging::Result<void> outcome;
    std::optional<std::string> reply;
  };
  // A success gives no reply, and neither does a failure when the stored trust is Unverified or
  // Verified. In the other rows the error picks the words: ContactNotTrusted becomes the advice to
  // add the contact again, and the rest follow the prefix in debug form, such as
  // "Relay(Server(503))".
  const Case cases[] = {
      {"IdentityChanged", base::ok(), std::nullopt},
      {"Unverified", base::fail(MessagingError(MessagingError::Kind::Store)), std::nullopt},
      {"Verified", base::fail(MessagingError(MessagingError::Kind::ContactNotTrusted)),
       std::nullopt},
      {"IdentityChanged", base::fail(MessagingError(MessagingError::Kind::ContactNotTrusted)),
       kNoKey},
      {std::nullopt, base::fail(MessagingError(MessagingError::Kind::ContactNotTrusted)), kNoKey},
      {"IdentityChanged", base::fail(MessagingError(MessagingError::Kind::Store)),
       "новый ключ контакта не принят: Store"},
      {"Blocked", base::fail(MessagingError::relay(RelayClientError::server(503))),
       "новый ключ контакта не принят: Relay(Server(503))"},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string contact = "c" + std::to_string(n++);
    // Each case has its own contact id, so trust stored for one cannot answer for another. The
    // fifth, c4, is never stored: an unknown contact gets the same reply as one still marked
    // IdentityChanged.
    if (c.trust) {
      ASSERT_TRUE(messenger_store::put_crypto_contact(db, contact, std::nullopt,
                                                      base::as_bytes("id"), *c.trust)
                      .has_value());
    }
    EXPECT_EQ(key_acceptance_reply(db, contact, c.outcome), c.reply) << contact;
  }
}

TEST(WorkerFailureTexts, BundlePublishReportsItsOutcomeAndAFailureInWords) {
  TempDir dir;
  auto db = scratch_db(dir);
  auto [sender, receiver] = make_channel<UiEvent>();
  // The callback may supply a fuller explanation. Text it returns becomes the event's detail; when
  // it returns nothing, the detail is worded from the error itself, here the relay's 503.
  auto none = [](messenger_store::EncryptedDb&) { return std::optional<std::string>(); };
  auto explained = [](messenger_store::EncryptedDb&) {
    return std::optional<std::string>("prekey-бандл НЕ опубликован");
  };
  auto failed = messenger_app::messaging::Result<void>(
      base::fail(MessagingError::relay(RelayClientError::server(503))));

  // A success is reported too: it takes a notice of an earlier failure away.
  EXPECT_FALSE(report_bundle_publish(db, "t", base::ok(), explained, sender));
  // The explaining callback was passed to this call too, but a success reports the fixed text
  // kBundlePublished, and the function returns false, which means no failure.
  auto success = receiver.try_recv();
  ASSERT_TRUE(std::holds_alternative<UiEvent>(success));
  EXPECT_EQ(std::get<UiEvent>(success),
            (UiEvent{events::PublishResult{"t", std::string(kBundlePublished), true}}));

  EXPECT_TRUE(report_bundle_publish(db, "bundle", failed, explained, sender));
  EXPECT_TRUE(report_bundle_publish(db, "bundle", failed, none, sender));
  auto first = receiver.try_recv();
  auto second = receiver.try_recv();
  ASSERT_TRUE(std::holds_alternative<UiEvent>(first) && std::holds_alternative<UiEvent>(second));
  EXPECT_EQ(std::get<UiEvent>(first),
            (UiEvent{events::PublishResult{"bundle", "prekey-бандл НЕ опубликован", false}}));
  EXPECT_EQ(std::get<UiEvent>(second),
            (UiEvent{events::PublishResult{"bundle", "сбой на стороне реле (503)", false}}));
}

TEST(SendJitter, SleepsTheDrawModulo751AndNeverWithoutANumber) {
  struct Case {
    std::optional<uint64_t> drawn;
    std::optional<int64_t> slept_ms;
  };
  // The pause ranges from 0 to 750 ms: 1501 leaves 750 and UINT64_MAX leaves 249. A remainder of
  // 0, as from 0 or 751, skips the sleep call altogether instead of sleeping for 0 ms.
  const Case cases[] = {{0, std::nullopt},     {1, 1},   {750, 750},
                        {751, std::nullopt},   {1501, 750}, {3003, 750},
                        {UINT64_MAX, 249},     {std::nullopt, std::nullopt}};
  for (const Case& c : cases) {
    std::optional<int64_t> slept;
    jitter_before_send(JitterSource{.random = [&] { return c.drawn; },
                                    .sleep = [&](std::chrono::milliseconds ms) {
                                      EXPECT_FALSE(slept) << "slept twice";
                                      slept = ms.count();
                                    }});
    EXPECT_EQ(slept, c.slept_ms) << (c.drawn ? *c.drawn : 0);
  }
}

TEST(ChannelReadTokens, UpkeepRunsForOwnedChannelsWithAFullKeyAndClients) {
  TempDir dir;
  auto db = scratch_db(dir);
  // Upkeep needs both ownership and a 32-byte key: "short-key" is owned but has 16 bytes, and
  // "read-only" has 32 bytes but is not owned. The channels that qualify stand first and last, so
  // the test also shows that a skipped channel does not end the pass.
  const std::vector<ChannelForUpkeep> channels = {
      {"owned", base::Bytes(32, 1), true},
      {"short-key", base::Bytes(16, 1), true},
      {"read-only", base::Bytes(32, 2), false},
      {"owned-too", base::Bytes(32, 3), true},
  };
  std::vector<std::string> upkept;
  std::vector<size_t> clients;
  ChannelsHook hook{
      .list_channels = [&](messenger_store::EncryptedDb&) { return channels; },
      .channel_mailbox = [](const ChannelForUpkeep& c) { return "chan-mb-" + c.id; },
      .read_token_upkeep =
          [&](messenger_store::EncryptedDb&, const ChannelForUpkeep& c,
              std::vector<messenger_relay_client::RelayClient>& swarm, std::stop_token) {
            upkept.push_back(c.id);
            clients.push_back(swarm.size());
          }};
  auto transport = messenger_relay_client::TransportConfig::direct();

  // No relay known at all: no channel has clients.
  reissue_read_tokens_of_owned_channels(db, hook, transport, {});
  EXPECT_TRUE(upkept.empty());

  // The self-hosted relay stands in for every swarm.
  ASSERT_TRUE(messenger_app::relay_bootstrap::set_self_host_relay(db, "http://127.0.0.1:9")
                  .has_value());
  reissue_read_tokens_of_owned_channels(db, hook, transport, {});
  EXPECT_EQ(upkept, (std::vector<std::string>{"owned", "owned-too"}));
  // One client each, for the one relay set above. This list is not cleared between passes, so
  // exactly two entries also mean that the pass without relays added none.
  EXPECT_EQ(clients, (std::vector<size_t>{1, 1}));

  std::stop_source stop;
  // The stop is requested before the call while the relay is still set, so the token alone
  // explains why the channels that ran a moment ago are now left out.
  stop.request_stop();
  upkept.clear();
  reissue_read_tokens_of_owned_channels(db, hook, transport, stop.get_token());
  EXPECT_TRUE(upkept.empty());
}

}  // namespace
