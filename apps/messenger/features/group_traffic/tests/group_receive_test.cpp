// The receive pass over pages of the own mailbox on a real profile database: Sam, a contact
// with a pinned key and a member of the group whose roster the current epoch authorizes, has
// handed this device his chain; his messages are sealed, signed and wrapped here as his device
// would. Which envelopes become rows (their text or a placeholder), which are acknowledged, and
// how the stored chain moves only for a message that opens, keeping the keys it steps over for
// messages that come late.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/canonical.h"
#include "core_crypto/group_sender_key.h"
#include "core_crypto/random.h"
#include "group_trust_fixture.h"
#include "json/codec.h"
#include "messenger_app/group_traffic/group_receive.h"
#include "messenger_app/groups/chain_gates.h"
#include "messenger_app/groups/group_state.h"
#include "messenger_app/groups/receive_slots.h"
#include "messenger_app/groups/roster_authorization.h"
#include "messenger_app/groups/signed_bytes.h"
#include "messenger_app/groups/skipped_keys.h"
#include "messenger_app/messaging/own_identity.h"
#include "messenger_app/messaging/padded_frame.h"
#include "messenger_app/mls/payloads.h"
#include "messenger_app/testing/outbound_fixture.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_store/chats.h"
#include "messenger_store/groups.h"
#include "messenger_store/kv.h"

namespace messenger_app::groups {
namespace {

namespace gsk = core_crypto::group_sender_key;

// The value of an optional the test cannot go on without.
template <class T>
T must_some(std::optional<T> value) {
  if (!value) std::abort();
  return std::move(*value);
}
namespace proto = messenger_relay_protocol;
namespace t = messenger_app::testing;
using testing::be64;
using testing::kMe;

constexpr std::string_view kGroup = "g-1";
constexpr std::string_view kSam = "mb-sam";

class GroupInbox : public ::testing::Test {
 protected:
  GroupInbox() {
    me_.blob("my_mailbox", kMe);
    me_.contact("sam", "Trusted", wire_json::to_json(sam_.identity.public_key()));
    me_.blob(keys::contact_mailbox("sam"), kSam);
    MUST(messenger_store::create_group(db(), kGroup, "g", "sam", 1));
    MUST(messenger_store::add_group_member(db(), kGroup, "me", kMe, "member"));
    MUST(messenger_store::add_group_member(db(), kGroup, "sam", kSam, "owner"));
    t::put(db(), keys::epoch(kGroup), be64(1));
    MUST(v2::authorize_roster(db(), kGroup, 1, {{std::string(kSam), {sam_.identity.public_key()}}}));
    core_crypto::random::generate_random_bytes(generation_);
  }

  messenger_store::EncryptedDb& db() { return me_.db(); }

  // Sam's distribution of his chain as it stands (or of `chain`), accepted as the dispatcher
  // would.
  void hand_over_chain() { hand_over(chain_); }
  void hand_over(const gsk::SenderChain& chain) {
    const auto payload = signed_group_distribution_plaintext(
        kGroup, kSam, chain.chain_key, chain.iteration,
        {.generation = generation_, .identity = sam_.identity.public_key()}, sam_.identity);
    auto dist = parse_group_distribution(payload.view());
    ASSERT_TRUE(dist);
    MUST(v2::accept_distribution(db(), kMe, "sam", *dist));
  }

  // Sam's message key at `index`, stepping as far as his own chain does.
  gsk::MessageKey key_at(uint32_t index) {
    auto chain = chain_.clone();
    while (chain.iteration + gsk::kMaxCatchUp < index)
      must_some(chain.message_key_at(chain.iteration + gsk::kMaxCatchUp));
    return must_some(chain.message_key_at(index));
  }

  // Sam's message at `index`, wrapped for this device.
  proto::Envelope message(std::string_view id, uint32_t index, std::string_view text,
                          bool tamper = false, std::string_view sender = kSam) {
    const auto key = key_at(index);
    base::Bytes ct = gsk::seal_group(key.view(), messaging::pad_with_opening_key(
                                                      base::as_bytes(text), std::nullopt));
    if (tamper) ct.back() ^= 1;
    return wrapped(id, signed_group_message_payload(kGroup, sender, index, ct, sam_.identity,
                                                    generation_));
  }
  // A message whose opened length prefix says four bytes more than the plaintext holds.
  proto::Envelope overrun(std::string_view id, uint32_t index) {
    const auto key = key_at(index);
    base::Bytes plain = {0, 0, 0, 8, 'a', 'b', 'c', 'd'};
    const base::Bytes ct = gsk::seal_group(key.view(), plain);
    return wrapped(id, signed_group_message_payload(kGroup, kSam, index, ct, sam_.identity,
                                                    generation_));
  }
  proto::Envelope wrapped(std::string_view id, base::ByteView payload) {
    const auto own =
        MUST(messaging::load_or_create_wrap_secret(db(), messaging::kPrimarySlot)).public_key();
    return bare(id, MUST(messenger_crypto::envelope_wrap::wrap(own, payload)));
  }
  static proto::Envelope bare(std::string_view id, base::Bytes blob) {
    proto::Envelope envelope;
    envelope.header.envelope_id = std::string(id);
    envelope.payload.sealed_blob = std::move(blob);
    return envelope;
  }

  GroupReceiveOutcome pass(const std::vector<proto::Envelope>& envelopes) {
    return MUST(decrypt_group_envelopes({.db = db(), .history_key = me_.history_key(),
                                         .handlers = handlers_},
                                        envelopes));
  }
  std::string rows() { return me_.chat_rows(group_chat_id(kGroup)); }
  int64_t stored_iteration() {
    const std::string slot = v2::receive_slot(kSam, sam_.identity.public_key().ed25519_b64);
    auto chain = MUST(messenger_store::read_group_sender_chain(db(), kGroup, slot));
    return chain ? chain->iteration : -1;
  }

  t::SenderProfile me_;
  t::PeerDevice sam_;
  gsk::SenderChain chain_ = gsk::SenderChain::generate();
  Generation generation_{};
  messaging::InboundHandlers handlers_;
};

using Acks = std::vector<std::string>;

TEST_F(GroupInbox, PlaceholdersAndAChainThatMovesOnlyForAMessageThatOpens) {
  hand_over_chain();
  // 6 before 5, as two relays of a swarm may hand them out: 5 opens under the key the chain
  // kept when 6 stepped over it, and only once.
  auto read = pass({message("e6", 6, "шестое"), message("e5", 5, "пятое")});
  EXPECT_EQ(read.stored, 2u);
  EXPECT_EQ(read.acknowledge, (Acks{"e6", "e5"}));
  EXPECT_EQ(stored_iteration(), 7);
  EXPECT_EQ(rows(),
            "e6 in e6 Fetched шестое\n"
            "e5 in e5 Fetched пятое\n");
  EXPECT_EQ(me_.blob_text(group_author_key("e6")), std::string(kSam));
  EXPECT_EQ(me_.blob_text(group_author_key("e5")), std::string(kSam));
  read = pass({message("e5-again", 5, "пятое ещё раз")});
  EXPECT_EQ(read.stored, 1u);
  EXPECT_EQ(me_.blob_text(group_author_key("e5-again")), std::nullopt)
      << "a placeholder has no author";

  read = pass({message("far", 7 + gsk::kMaxCatchUp + 1, "слишком далеко"),
               message("bad", 7, "испорчено", /*tamper=*/true)});
  EXPECT_EQ(read.stored, 2u);
  EXPECT_EQ(stored_iteration(), 7) << "neither moves the chain";
  EXPECT_EQ(me_.blob_text(group_author_key("bad")), std::nullopt);
  read = pass({message("next", 7, "дальше"), overrun("short", 8)});
  EXPECT_EQ(read.stored, 2u);
  EXPECT_EQ(stored_iteration(), 9) << "an overrunning length still opened";
  EXPECT_EQ(me_.blob_text(group_author_key("short")), std::string(kSam));

  // Of the indexes a message steps over, the newest kMaxSkippedKeys are kept.
  const uint32_t ahead = 9 + uint32_t(kMaxSkippedKeys) + 10;
  read = pass({message("ahead", ahead, "впереди"), message("old", 9 + 5, "давнее"),
               message("recent", ahead - 1, "недавнее")});
  EXPECT_EQ(read.stored, 3u);
  EXPECT_EQ(stored_iteration(), ahead + 1);
  EXPECT_EQ(rows(),
            "e6 in e6 Fetched шестое\n"
            "e5 in e5 Fetched пятое\n"
            "e5-again in e5-again Fetched [group: missed message]\n"
            "far in far Fetched [group: missed message]\n"
            "bad in bad Fetched [group: undecryptable]\n"
            "next in next Fetched дальше\n"
            "short in short Fetched [group: undecryptable]\n"
            "ahead in ahead Fetched впереди\n"
            "old in old Fetched [group: missed message]\n"
            "recent in recent Fetched недавнее\n");

  // Fetched again from another relay: listed for that relay, not stored twice.
  read = pass({message("e6", 6, "шестое")});
  EXPECT_EQ(read.stored, 0u);
  EXPECT_EQ(read.acknowledge, Acks{"e6"});
}

// A later distribution of the same chain waits as the slot's checkpoint and serves a message
// too far ahead of the stored chain; once read past, the checkpoint goes.
TEST_F(GroupInbox, ACheckpointReachesAMessageTooFarAheadOfTheChain) {
  hand_over_chain();
  auto later = chain_.clone();
  ASSERT_TRUE(later.message_key_at(8999));
  hand_over(later);
  const std::string slot = v2::receive_slot(kSam, sam_.identity.public_key().ed25519_b64);
  ASSERT_TRUE(MUST(v2::recovery_checkpoint(db(), kGroup, slot)));
  EXPECT_EQ(stored_iteration(), 0) << "held back, not installed";

  auto read = pass({message("ahead", 15000, "далеко впереди")});
  EXPECT_EQ(read.stored, 1u);
  EXPECT_EQ(rows(), "ahead in ahead Fetched далеко впереди\n");
  EXPECT_EQ(stored_iteration(), 15001);
  EXPECT_FALSE(MUST(v2::recovery_checkpoint(db(), kGroup, slot))) << "spent";
}

TEST_F(GroupInbox, WhatCannotBeReadNowStaysUnacknowledgedForALaterPass) {
  const proto::Envelope early = message("early", 0, "до ключа");
  auto read = pass({early});
  EXPECT_EQ(read.stored, 0u) << "no chain yet";
  EXPECT_TRUE(read.acknowledge.empty());

  hand_over_chain();
  const auto other = messenger_crypto::envelope_wrap::WrapSecret::generate();
  const std::vector<proto::Envelope> left_alone = {
      message("stranger", 1, "не участник", false, "mb-stranger"),
      bare("bare", signed_group_message_payload(kGroup, kSam, 1, base::Bytes(40, 1),
                                                sam_.identity, generation_)),
      bare("legacy", base::to_bytes(std::string_view("\0TGRPM1\0{}", 10))),
      bare("foreign", MUST(messenger_crypto::envelope_wrap::wrap(
                          other.public_key(), base::to_bytes(std::string_view("x"))))),
      wrapped("mls", mls::app_payload(base::to_bytes(std::string_view("no such group")),
                                      base::Bytes(8, 2))),
      bare("junk", base::to_bytes(std::string_view("not a payload"))),
  };
  read = pass(left_alone);
  EXPECT_EQ(read.stored, 0u);
  EXPECT_TRUE(read.acknowledge.empty());
  EXPECT_EQ(rows(), "");

  read = pass({early});
  EXPECT_EQ(read.stored, 1u) << "once the chain is there";
  EXPECT_EQ(rows(), "early in early Fetched до ключа\n");
}

TEST_F(GroupInbox, ALeftGroupStoresNothingMoreAndLetsItsMessagesGo) {
  hand_over_chain();
  MUST(leave_group_local(db(), kGroup, kMe));
  auto read = pass({message("after", 0, "после ухода")});
  EXPECT_EQ(read.stored, 0u);
  EXPECT_EQ(read.acknowledge, Acks{"after"});
  EXPECT_EQ(rows(), "");
  EXPECT_EQ(stored_iteration(), 0);
}

TEST_F(GroupInbox, WithoutTheAccountsIdentityOrMailboxGroupMessagesAreStillRead) {
  hand_over_chain();
  MUST(messenger_store::delete_blob(db(), "my_mailbox"));
  auto read = pass({message("m", 0, "всё равно")});
  EXPECT_EQ(read.stored, 1u);
  EXPECT_EQ(rows(), "m in m Fetched всё равно\n");
}

}  // namespace
}  // namespace messenger_app::groups
