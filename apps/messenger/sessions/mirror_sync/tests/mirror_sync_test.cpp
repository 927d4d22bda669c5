// Mirror sync against scripted relays: the envelopes the push writes (name, nonce, size class,
// term, mailbox and key of the epoch, empty bodies for rows that do not open), where it stops,
// and what the pull stores of a page (rows as the records say, its own and known records not
// again, the chats new to it made from the contact a record carries), how it leaves a relay
// repeating its page, and the run's errors.
#include "messenger_app/multidevice/mirror_sync.h"

#include <gtest/gtest.h>

#include <map>

#include "base/encoding.h"
#include "blake3/blake3.h"
#include "messenger_app/messaging/blinding_key.h"
#include "messenger_app/messaging/envelope_id.h"
#include "messenger_app/multidevice/device_prekeys.h"
#include "messenger_app/multidevice/mirror_record.h"
#include "messenger_app/multidevice/sync_mailbox.h"
#include "messenger_app/swarm_routing/testing/relay_lists.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_app/testing/scripted_relay.h"
#include "messenger_relay_protocol/mailbox.h"
#include "messenger_relay_protocol/size_bucket.h"
#include "messenger_store/chats.h"
#include "messenger_store/contacts.h"
#include "messenger_store/kv.h"
#include "mirror_sync_fixture.h"

namespace messenger_app::multidevice {
namespace {

namespace t = messenger_app::testing;
namespace proto = messenger_relay_protocol;
using messaging::MessagingError;
using messenger_relay_client::RelayClient;
using messenger_relay_client::RelayClientError;

TEST_F(MirrorSync, EachMessageGoesOutAsARecordOfThisDeviceInTheEpochsMailbox) {
  add_message("chat-bob", "m1", sealed("первое"), "out", "Acked");
  add_message("chat-bob", "m2", base::Bytes(23, 0x01), "in", "Fetched");  // too short to open
  // Sealed under history key 0x34 while the fixture uses 0x33, so it is well formed and still does
  // not open.
  add_message("chat-bob", "m3", messaging::encrypt_history(t::test_key(0x34), base::as_bytes("x")));
  for (auto& relay : relays_) relay->answer(200, kAccepted);

  // The count is of messages, not of envelopes: three messages to two relays make six enqueues and
  // the result is 3. The two rows that do not open count as well.
  ASSERT_EQ(MUST(md_push_via(db_, history_, clients(), 777)), 3u);
  // Epoch 0, because no epoch has been stored in this profile.
  const auto key = sync_sealing_key(blinding(), 0);
  for (size_t relay = 0; relay < 2; ++relay) {
    const auto sent = enqueued(relay);
    ASSERT_EQ(sent.size(), 3u);
    std::vector<std::string> bodies;
    for (const auto& request : sent) {
      const auto& header = request.envelope.header;
      auto record = parse_record(request.envelope.payload.sealed_blob, key.view());
      ASSERT_TRUE(record);
      EXPECT_EQ(record->origin, "this-device");
      EXPECT_EQ(record->chat_id, "chat-bob");
      EXPECT_EQ(record->ts, 1'800'000'000'000);  // the row's minute
      bodies.push_back(record->body);
      EXPECT_EQ(header.protocol_version, 3);
      EXPECT_EQ(header.suite_id, 1);
      EXPECT_EQ(header.recipient_mailbox, sync_mailbox(blinding(), 0));
      // The name is computed from the device id and the message id under the blinding key, so the
      // same message pushed again by this device gets the same name, and both relays see one name
      // for it.
      EXPECT_EQ(header.envelope_id,
                messaging::envelope_id::keyed(blinding().view(), "md",
                                              {base::as_bytes("this-device"), base::as_bytes(record->id)}));
      // The nonce is the leading part of the BLAKE3 hash of the name, so it is fixed by the name.
      // It is separate from the random nonce inside the sealed blob.
      const blake3::Digest name_hash = blake3::hash(base::as_bytes(header.envelope_id));
      EXPECT_TRUE(std::equal(header.nonce.begin(), header.nonce.end(), name_hash.begin()));
      EXPECT_EQ(header.size_bucket,
                proto::size_bucket(request.envelope.payload.sealed_blob.size()));
      EXPECT_EQ(header.ttl_secs, 777u);
      const auto blind = messaging::sender_blind_token(blinding(), header.recipient_mailbox,
                                                       messaging::blind_epoch_now());
      EXPECT_EQ(request.sender_blind_token, base::Bytes(blind.begin(), blind.end()));
    }
    // The order is that in which the rows were added; the second and third have empty bodies in
    // place of text that could not be read.
    EXPECT_EQ(bodies, (std::vector<std::string>{"первое", "", ""}));
  }
  for (std::string_view id : {"m1", "m2", "m3"}) {
    // The marker is written for the unreadable messages too, so they do not come up again on each
    // run.
    EXPECT_EQ(messenger_store::get_blob(db_, mirror_marker_key(id)), base::Bytes{'1'});
  }
  // Marked messages are not offered again.
  EXPECT_EQ(MUST(md_push_via(db_, history_, clients(), 777)), 0u);
  // The relay's log still holds the first run, so 3 means that the second run added nothing.
  EXPECT_EQ(enqueued(0).size(), 3u);
}

TEST_F(MirrorSync, ThePushStopsAtTheFirstMessageNoRelayTakes) {
  add_message("chat-bob", "m1", sealed("a"));
  add_message("chat-bob", "m2", sealed("b"));
  // Two ways to fail: an answer with an error status, and a connection that gives no answer.
  relays_[0]->answer(503, "");
  relays_[1]->drop();
  // A message no relay takes is not an error of the push: the call succeeds and returns 0.
  EXPECT_EQ(MUST(md_push_via(db_, history_, clients(), 60)), 0u);
  // One request and not two: m2 is not tried after m1 fails, and m1 is not tried twice on the same
  // relay.
  EXPECT_EQ(enqueued(0).size(), 1u);
  // Without a marker m1 is still waiting, and the next push begins with it.
  EXPECT_FALSE(messenger_store::get_blob(db_, mirror_marker_key("m1")));

  // One relay taking it is enough.
  relays_[1]->answer(200, kAccepted);
  // The first relay still answers 503, so both messages count on the second relay's word alone.
  EXPECT_EQ(MUST(md_push_via(db_, history_, clients(), 60)), 2u);
}

TEST_F(MirrorSync, TheEpochMovesPushAndPullToAnotherMailboxKeyAndToken) {
  add_message("chat-bob", "m1", sealed("a"));
  // The epoch is stored as 8 bytes, big-endian, so this is 1. The same bytes read little-endian
  // would be a huge number and the mailbox checks below would fail.
  const uint8_t epoch_one[8] = {0, 0, 0, 0, 0, 0, 0, 1};
  t::put(db_, kSyncEpochKey, epoch_one);
  for (auto& relay : relays_) relay->answer(200, kAccepted);
  ASSERT_EQ(MUST(md_push_via(db_, history_, clients(), 60)), 1u);
  const auto request = enqueued(0).back();
  EXPECT_EQ(request.envelope.header.recipient_mailbox, sync_mailbox(blinding(), 1));
  EXPECT_NE(sync_mailbox(blinding(), 1), sync_mailbox(blinding(), 0));
  // The pair of checks shows that the key moves with the epoch: the blob opens under epoch 1 and
  // not under epoch 0.
  EXPECT_TRUE(parse_record(request.envelope.payload.sealed_blob, sync_sealing_key(blinding(), 1).view()));
  EXPECT_FALSE(parse_record(request.envelope.payload.sealed_blob, sync_sealing_key(blinding(), 0).view()));

  // The pull asks the epoch's mailbox under its token and reads only records of its key.
  const std::vector<proto::Envelope> page{envelope_of(from_other("old"), 0),
                                          envelope_of(from_other("new"), 1)};
  answer_page(0, page);
  const auto both = clients();
  // Just the first relay is asked, since the second still answers with an enqueue receipt, which
  // is not a page. Of the two records the one sealed under epoch 0 does not open and is passed
  // over, which leaves 1.
  ASSERT_EQ(MUST(md_pull(db_, history_, std::span(both).first(1))), 1u);
  const auto poll = polls(0).front();
  EXPECT_EQ(poll.mailbox, sync_mailbox(blinding(), 1));
  const auto token = sync_owner_token(blinding(), 1);
  EXPECT_EQ(poll.owner_token, base::Bytes(token.view().begin(), token.view().end()));
  EXPECT_NE(sync_owner_token(blinding(), 0), token);
  EXPECT_TRUE(poll.read_token.empty());
  EXPECT_EQ(poll.max, 100u);
  // The first poll of a run has no cursor and so asks from the start of the mailbox.
  EXPECT_FALSE(poll.poll_cursor);
  EXPECT_TRUE(row("chat-bob", "new"));
  EXPECT_FALSE(row("chat-bob", "old"));
}

TEST_F(MirrorSync, ThePullStoresOtherDevicesRecordsAsRowsOnce) {
  add_message("chat-bob", "known", sealed("как было"), "in", "Acked");
  // The same id as the row above with another body, to show which of the two texts survives.
  MirrorRecord known = from_other("known");
  known.body = "переписано";
  MirrorRecord own = from_other("mine");
  // A record this device pushed itself comes back with its own origin and must not become a row.
  own.origin = "this-device";
  // An id with a colon is not stored, though the record opens and is otherwise like the ones that
  // are.
  MirrorRecord colon = from_other("a:b");
  proto::Envelope foreign = envelope_of(from_other("foreign"));
  // One changed bit in the tag. The envelope is skipped and the rest of the page is still read.
  foreign.payload.sealed_blob.back() ^= 0x01;
  const std::vector<proto::Envelope> page{envelope_of(from_other("sent", "out")),
                                          envelope_of(from_other("got", "in")),
                                          envelope_of(known), envelope_of(own), envelope_of(colon),
                                          foreign};
  answer_page(0, page);
  answer_page(1, page);  // the same records again: stored once

  // Six envelopes on each of two relays give 2 new rows, "sent" and "got": one id is known, one
  // record is this device's own, one id has a colon and one blob does not open.
  ASSERT_EQ(MUST(md_pull(db_, history_, clients())), 2u);
  const auto sent = row("chat-bob", "sent");
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->direction, "out");
  EXPECT_EQ(sent->status, "Fetched");
  // The row takes the record's id here and not the envelope's name, which was "env-sent".
  EXPECT_EQ(sent->relay_envelope_id, "sent");
  EXPECT_EQ(sent->timestamp_bucket, 1'800'000'120'000);
  EXPECT_EQ(body_of(*sent), "с другого");
  EXPECT_EQ(row("chat-bob", "got")->direction, "in");
  // The local row wins: a record with a known id does not overwrite its body.
  EXPECT_EQ(body_of(*row("chat-bob", "known")), "как было");
  EXPECT_FALSE(row("chat-bob", "mine"));
  // The marker is what the push goes by, so these messages are not sent back to the mailbox they
  // came from. "known" gets one although nothing was stored for it.
  for (std::string_view id : {"sent", "got", "known"}) {
    EXPECT_EQ(messenger_store::get_blob(db_, mirror_marker_key(id)), base::Bytes{'1'});
  }
  // No thread is made for a mirrored row whose record carries no contact.
  ASSERT_EQ(MUST(messenger_store::list_chat_threads(db_)).size(), 1u);
  // Never acknowledged.
  for (const auto& request : relays_[0]->received()) EXPECT_FALSE(request.head.starts_with("POST /v1/mailbox/ack"));
}

TEST_F(MirrorSync, RecordsCarryTheirChatsContactAndMakeTheChatWhereItIsNew) {
  // This device's chat with Bob: his pin, reply mailbox and names go with its records; a
  // group's chat, whose contact has no row, goes without.
  const base::Bytes bob_pin = base::to_bytes(R"({"ed25519_b64":"E","curve25519_b64":"C"})");
  // What a record's contact holds is spread over three places: the pin and trust in the contact
  // row, the reply mailbox under "mb:" and the alias under "calias:".
  MUST(messenger_store::put_crypto_contact(db_, "bob", std::nullopt, bob_pin, "Verified"));
  t::put(db_, "mb:bob", base::as_bytes("mb-bob"));
  t::put(db_, "calias:bob", base::as_bytes("Боб"));
  add_message("chat-bob", "m1", sealed("привет"));
  MUST(messenger_store::put_chat_thread(db_, "group-1", "group-1", "Unverified"));
  MUST(messenger_store::put_chat_message(db_, {.message_id = "g1", .chat_id = "group-1",
                                               .direction = "in", .status = "Fetched",
                                               .body = sealed("всем")}));
  for (auto& relay : relays_) relay->answer(200, kAccepted);
  ASSERT_EQ(MUST(md_push_via(db_, history_, clients(), 60)), 2u);
  // Keyed by chat, which works because each chat has one message here.
  std::map<std::string, std::optional<MirrorContact>> carried;
  for (const auto& request : enqueued(0)) {
    auto record = parse_record(request.envelope.payload.sealed_blob, sync_sealing_key(blinding(), 0).view());
    ASSERT_TRUE(record);
    carried[record->chat_id] = record->contact;
  }
  // The pin is stored as bytes but travels in the record as unpadded base64url.
  const MirrorContact bob{.id = "bob", .trust = "Verified",
                          .pin = base::to_base64(bob_pin, base::Base64::UrlUnpadded),
                          .mailbox = "mb-bob", .alias = "Боб"};
  EXPECT_EQ(carried["chat-bob"], bob);
  EXPECT_EQ(carried["group-1"], std::nullopt);

  // Another device of the account, new to both chats: Bob's chat is made with his contact as
  // the record carries it; the group's row stays without a thread.
  t::TempDir other_dir;
  messenger_store::EncryptedDb other = t::scratch_db(other_dir);
  // The same seed gives the same mailbox and keys, so the envelopes pushed above open here. The
  // device id differs, so records of "this-device" count as another device's.
  t::put(other, "identity_seed", t::byte_range(32, 0x40));
  t::put(other, kDeviceIdKey, base::as_bytes("laptop"));
  std::vector<proto::Envelope> page;
  for (const auto& request : enqueued(0)) page.push_back(request.envelope);
  MirrorRecord later = from_other("m2");
  later.contact = bob;
  // A later record of the same chat with another alias, placed after the first so that the order
  // of the page decides which name stays.
  later.contact->alias = "другое имя";
  page.push_back(envelope_of(later));
  answer_page(0, page);
  const auto both = clients();
  // The three are m1, g1 and m2. The group's row is stored and counted even though no thread comes
  // of it.
  ASSERT_EQ(MUST(md_pull(other, history_, std::span(both).first(1))), 3u);
  const auto threads = MUST(messenger_store::list_chat_threads(other));
  ASSERT_EQ(threads.size(), 1u);
  EXPECT_EQ(threads[0].chat_id, "chat-bob");
  EXPECT_EQ(threads[0].contact_id, "bob");
  EXPECT_EQ(threads[0].trust_state, "Verified");
  EXPECT_EQ(MUST(messenger_store::list_chat_messages(other, "chat-bob")).size(), 2u);
  EXPECT_EQ(MUST(messenger_store::get_crypto_contact_identity(other, "bob")), bob_pin);
  EXPECT_EQ(MUST(messenger_store::get_crypto_contact_trust(other, "bob")), "Verified");
  EXPECT_EQ(messenger_store::get_text(other, "mb:bob"), "mb-bob");
  EXPECT_EQ(messenger_store::get_text(other, "calias:bob"), "Боб");  // the first record's
  EXPECT_EQ(MUST(messenger_store::list_chat_messages(other, "group-1")).size(), 1u);

  // A contact this device keeps already keeps its own pin and trust; the chat is made for it,
  // also when its rows came here as own devices' copies before.
  t::TempDir third_dir;
  messenger_store::EncryptedDb third = t::scratch_db(third_dir);
  t::put(third, "identity_seed", t::byte_range(32, 0x40));
  const base::Bytes own_pin = base::to_bytes(R"({"ed25519_b64":"X","curve25519_b64":"Y"})");
  MUST(messenger_store::put_crypto_contact(third, "bob", std::nullopt, own_pin, "Unverified"));
  // put_chat_message without put_chat_thread leaves rows that belong to no thread, which
  // add_message could not do.
  for (std::string_view id : {"m1", "m2"}) {
    MUST(messenger_store::put_chat_message(third, {.message_id = id, .chat_id = "chat-bob",
                                                   .direction = "out", .status = "Degraded",
                                                   .body = sealed("копия")}));
  }
  // The same page as before gives 1, the group's row, as m1 and m2 are already here. Their records
  // still lead to the thread, so a known message must not be dropped before its contact is looked
  // at.
  ASSERT_EQ(MUST(md_pull(third, history_, std::span(both).first(1))), 1u);
  EXPECT_EQ(MUST(messenger_store::get_crypto_contact_identity(third, "bob")), own_pin);
  const auto kept = MUST(messenger_store::list_chat_threads(third));
  ASSERT_EQ(kept.size(), 1u);
  // The record says "Verified" and this device says "Unverified"; a record does not raise the
  // trust of a contact kept here.
  EXPECT_EQ(kept[0].trust_state, "Unverified");
}

TEST_F(MirrorSync, ARelayRepeatingItsFullPageIsLeftAfterIt) {
  std::vector<proto::Envelope> page;
  // 100 is the max that the poll asks for, so the page is full and there may be more behind it.
  // The ids run from r0 to r99.
  for (int i = 0; i < 100; ++i) page.push_back(envelope_of(from_other("r" + std::to_string(i))));
  answer_page(0, page);
  relays_[1]->answer(200, "[]");
  ASSERT_EQ(MUST(md_pull(db_, history_, clients())), 100u);
  const auto asked = polls(0);
  // The full page leads to a second poll. It brings the same records, and the pull goes on to the
  // next relay; without that stop a relay that ignores the cursor would hold the run in a loop.
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_FALSE(asked[0].poll_cursor);
  // The cursor is the name of the last envelope on the page, not the id of its record.
  EXPECT_EQ(asked[1].poll_cursor, "env-r99");
  // An empty page ends the relay after one poll.
  EXPECT_EQ(polls(1).size(), 1u);
}

TEST_F(MirrorSync, TheRunFailsOnlyWhenNoRelayAnswers) {
  relays_[0]->answer(503, "");
  relays_[1]->answer(429, "");
  // With 503 from the first relay and 429 from the second, the error reported is the rate limit.
  EXPECT_EQ(md_pull(db_, history_, clients()).error(),
            MessagingError::relay(RelayClientError::Kind::RateLimited));
  // One relay that answers is enough, even with an empty page: the other's 503 no longer shows in
  // the result.
  relays_[1]->answer(200, "[]");
  EXPECT_EQ(MUST(md_pull(db_, history_, clients())), 0u);
  // An empty list of clients is no failure at this level; the whole run below treats having no
  // relay as an error.
  EXPECT_EQ(MUST(md_pull(db_, history_, {})), 0u);

  // The whole run: no relay at all; relays that all fail.
  EXPECT_EQ(cached_md_sync(db_, history_, {}).error(),
            MessagingError::relay(RelayClientError::Kind::ProxyRequired));
  // The whole run takes no clients and finds its relays in the profile, so the scripted ones have
  // to be stored there first.
  ASSERT_TRUE(swarm_routing::testing::store_swarm_of_bases(db_, t::bases_of(relays_)));
  add_message("chat-bob", "m1", sealed("a"));
  for (auto& relay : relays_) relay->answer(429, "");
  EXPECT_EQ(cached_md_sync(db_, history_, {}).error(),
            MessagingError::relay(RelayClientError::Kind::RateLimited));
  // The failed run leaves the message unmarked, so a later one can still send it.
  EXPECT_FALSE(messenger_store::get_blob(db_, mirror_marker_key("m1")));

  // A stopped run asks nothing more.
  for (auto& relay : relays_) relay->answer(200, kAccepted);
  const int before = relays_[0]->requests() + relays_[1]->requests();
  std::stop_source stop;
  // Stopped before the call, while m1 still waits and both relays would accept it. The unchanged
  // request count therefore comes from the stop and not from a lack of work.
  stop.request_stop();
  EXPECT_EQ(cached_md_sync(db_, history_, {}, stop.get_token()).error(),
            MessagingError::relay(RelayClientError::Kind::RelayUnavailable));
  EXPECT_EQ(relays_[0]->requests() + relays_[1]->requests(), before);
}

}  // namespace
}  // namespace messenger_app::multidevice
