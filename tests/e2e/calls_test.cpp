// Call signalling and cover pings against a real relay process on loopback: A's call signal
// lands once in B's mailbox, where B's session and wrap key open it to the call-signal
// plaintext; a contact without a session is first given one from the bundle it published on
// the relay; a closed send gate refuses before anything is sent; and a cover ping lands in A's
// own mailbox, where A recognises it as its own cover.
#include <gtest/gtest.h>

#include "json/codec.h"
#include "messenger_app/calls/call_send.h"
#include "messenger_app/calls/call_signal.h"
#include "messenger_app/cover/cover_envelope.h"
#include "messenger_app/cover/cover_ping.h"
#include "messenger_app/messaging/blinding_key.h"
#include "messenger_app/messaging/padded_frame.h"
#include "messenger_app/swarm_write/testing/swarm_sides.h"
#include "messenger_crypto/encrypted_envelope.h"
#include "messenger_relay_client/relay_client.h"
#include "relay_process.h"

namespace e2e {
namespace {

namespace calls = messenger_app::calls;
namespace cover = messenger_app::cover;
namespace messaging = messenger_app::messaging;
namespace proto = messenger_relay_protocol;
namespace rc = messenger_relay_client;
using messenger_app::testing::kBobChat;
using messenger_app::testing::kBobMailbox;
using messenger_app::testing::PeerDevice;

constexpr std::string_view kOwnMailbox = "mb:alice";
const base::Bytes kOwner = {'o', 'w', 'n'};

class CallsE2e : public ::testing::Test, public messenger_app::testing::SwarmSides {
 protected:
  void SetUp() override {
    auto relay = start_plain_relay();
    ASSERT_TRUE(relay);
    relay_.emplace(std::move(*relay));
    client_.emplace(MUST(rc::RelayClient::with_transport(relay_->base, {})));
    for (std::string_view mailbox : {kBobMailbox, kOwnMailbox, std::string_view("mb:mallory")})
      ASSERT_TRUE(register_mailbox(*client_, mailbox, kOwner));
  }

  std::vector<proto::Envelope> held(std::string_view mailbox) {
    return MUST(client_->poll_mailbox({std::string(mailbox), kOwner, {}, 100}));
  }

  messaging::Result<void> send_signal(std::string_view contact, std::string_view chat,
                                      std::string_view mailbox, std::string_view text) {
    return calls::cached_send_call_signal(a.db(), a.history_key(), relay_->base,
                                          rc::TransportConfig::direct(),
                                          {.contact_id = contact,
                                           .chat_id = chat,
                                           .contact_mailbox = mailbox,
                                           .own_mailbox = kOwnMailbox,
                                           .text = text});
  }

  std::optional<PlainRelay> relay_;
  std::optional<rc::RelayClient> client_;
};

TEST_F(CallsE2e, ASignalLandsOnceInTheContactsMailboxAndOpensToItsText) {
  const std::string offer = "{\"type\":\"offer\",\"sdp\":\"v=0\\r\\n\"}";
  ASSERT_TRUE(send_signal("bob", kBobChat, kBobMailbox, offer));

  auto envelopes = held(kBobMailbox);
  ASSERT_EQ(envelopes.size(), 1u);
  const std::string id = calls::call_envelope_id(a.history_key(), kBobChat, offer);
  EXPECT_EQ(envelopes[0].header.envelope_id, id);
  EXPECT_EQ(envelopes[0].header.ttl_secs, MUST(client_->relay_info()).message_ttl_secs);
  const std::string plaintext = open_at_b(envelopes[0].payload.sealed_blob, id);
  EXPECT_EQ(plaintext, std::string(calls::kCallSignalMagic) + offer);
  EXPECT_EQ(calls::parse_call_signal(base::as_bytes(plaintext)), offer);
  EXPECT_EQ(row_status(id), std::nullopt) << "a call signal is no chat message";

  // The same text again goes out again under the same name; another text under another.
  ASSERT_TRUE(send_signal("bob", kBobChat, kBobMailbox, offer));
  ASSERT_TRUE(send_signal("bob", kBobChat, kBobMailbox, "hangup"));
  envelopes = held(kBobMailbox);
  ASSERT_EQ(envelopes.size(), 2u) << "the relay keeps one envelope per name";
  EXPECT_EQ(envelopes[1].header.envelope_id,
            calls::call_envelope_id(a.history_key(), kBobChat, "hangup"));
  EXPECT_NE(calls::call_envelope_id(a.history_key(), "other-chat", offer), id);
}

TEST_F(CallsE2e, AContactWithoutASessionGetsOneFromItsPublishedBundle) {
  PeerDevice dave;
  auto publication = dave.publication(1);
  ASSERT_TRUE(publish_bundle(*client_, "mb:dave", kOwner, publication.header_blob(),
                             publication.signature_blob(), publication.one_time_blobs()));

  ASSERT_TRUE(send_signal("dave", "chat-dave", "mb:dave", "ring"));
  auto envelopes = held("mb:dave");
  ASSERT_EQ(envelopes.size(), 1u);
  const std::string id = envelopes[0].header.envelope_id;
  auto json =
      MUST(messenger_crypto::envelope_wrap::unwrap(dave.wrap, envelopes[0].payload.sealed_blob));
  auto olm = MUST(wire_json::from_json<messenger_crypto::EncryptedEnvelope>(json)).sealed;
  auto first = MUST(dave.identity.accept_inbound_first(olm, a.own().curve25519_b64()));
  auto plain = messaging::bound_plain(first.plaintext.view(), base::as_bytes(id));
  ASSERT_TRUE(plain);
  EXPECT_EQ(calls::parse_call_signal(*plain), "ring");
}

TEST_F(CallsE2e, AClosedGateRefusesBeforeAnythingIsSent) {
  a.contact("mallory", "Blocked");
  auto refused = send_signal("mallory", "chat-mallory", "mb:mallory", "ring");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, messaging::MessagingError::Kind::ContactNotTrusted);
  EXPECT_TRUE(held("mb:mallory").empty());

  // A contact without a session and without a bundle on the relay: no envelope key yet.
  auto unknown = send_signal("erin", "chat-erin", "mb:erin", "ring");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().kind, messaging::MessagingError::Kind::RecipientHasNoEnvelopeKey)
      << debug(unknown.error());
}

TEST_F(CallsE2e, ACoverPingLandsInTheOwnMailboxAndIsRecognisedThere) {
  ASSERT_TRUE(
      cover::cached_cover_ping(a.db(), relay_->base, rc::TransportConfig::direct(), kOwnMailbox));
  auto envelopes = held(kOwnMailbox);
  ASSERT_EQ(envelopes.size(), 1u);
  EXPECT_EQ(envelopes[0].header.size_bucket, 4096u);
  EXPECT_EQ(envelopes[0].header.ttl_secs, 60u);
  const auto key = MUST(messaging::load_or_create_blinding_key(a.db()));
  EXPECT_TRUE(cover::is_cover(key, envelopes[0].payload.sealed_blob));
  EXPECT_FALSE(cover::is_cover(messaging::BlindingKey(), envelopes[0].payload.sealed_blob));
}

TEST_F(CallsE2e, CoverPingRefusalsAndTheBlankMailbox) {
  const std::string closed = "http://127.0.0.1:9";  // nothing listens there
  const auto direct = rc::TransportConfig::direct();
  struct Case {
    const char* name;
    std::string base;
    std::string mailbox;
    std::optional<rc::RelayClientError::Kind> error;
  };
  const Case cases[] = {
      {"a blank mailbox sends nothing", closed, " \t ", std::nullopt},
      {"an unreachable relay", closed, std::string(kOwnMailbox),
       rc::RelayClientError::Kind::RelayUnavailable},
      {"a refused base", "ftp://127.0.0.1:1", std::string(kOwnMailbox),
       rc::RelayClientError::Kind::RelayUnavailable},
      {"a mailbox the relay does not know", relay_->base, "mb:nobody",
       rc::RelayClientError::Kind::NotFound},
  };
  for (const Case& c : cases) {
    auto pinged = cover::cached_cover_ping(a.db(), c.base, direct, c.mailbox);
    if (!c.error) {
      EXPECT_TRUE(pinged) << c.name;
      continue;
    }
    ASSERT_FALSE(pinged) << c.name;
    EXPECT_EQ(pinged.error().kind, messaging::MessagingError::Kind::Relay) << c.name;
    EXPECT_EQ(std::get<rc::RelayClientError>(pinged.error().payload).kind(), *c.error)
        << c.name << ": " << debug(pinged.error());
  }
  EXPECT_TRUE(held(kOwnMailbox).empty());
}

}  // namespace
}  // namespace e2e
