/*
 * Tests which relay a contact is written to and what happens when the user's own relay changes.
 * The fixture starts with a self-hosted relay and no swarm from the network; helpers add contacts,
 * with or without a session, and a one-member swarm. The tests then follow a move through its
 * effects: relays remembered for contacts, the old relay being read for a while, and the record of
 * who has been told. Times are passed in as plain numbers, so limits can be checked to the second.
 */
#include "messenger_app/delivery/contact_relay.h"

#include <gtest/gtest.h>

#include <ctime>

#include "messenger_app/delivery/relay_term_cache.h"
#include "messenger_app/relay_bootstrap/self_host_relay.h"
#include "messenger_app/swarm_routing/relay_clients.h"
#include "messenger_app/swarm_routing/swarm_sources.h"
#include "messenger_app/swarm_routing/testing/relay_lists.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_store/contacts.h"
#include "messenger_store/kv.h"
#include "messenger_store/sessions.h"

namespace messenger_app::messaging {
namespace {

namespace t = messenger_app::testing;
namespace routing = messenger_app::swarm_routing;
namespace store = messenger_store;

constexpr std::string_view kOld = "http://127.0.0.1:7001";
constexpr std::string_view kNew = "http://127.0.0.1:7002";
constexpr std::string_view kTheirs = "http://127.0.0.1:7003";

class ContactRelays : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(relay_bootstrap::set_self_host_relay(db_, kOld).has_value());
  }
  // Stores a contact and, if asked, a session with the same trust state. Without a session it
  // stands for someone never written to.
  void contact(std::string_view id, std::string_view trust, bool session) {
    MUST(store::put_crypto_contact(db_, id, std::nullopt, {}, trust));
    if (!session) return;
    const std::string session_id = "s-" + std::string(id);
    MUST(store::put_crypto_session(db_, {.contact_id = id,
                                         .device_id = "primary",
                                         .session_id = session_id,
                                         .session_blob = base::as_bytes("pickle"),
                                         .trust_state = trust,
                                         .safety_number_hash = ""}));
  }
  void store_chain_swarm() {
    routing::ChainSwarm swarm{
        .chain_id = "testnet",
        .genesis = routing::testing::accepted_test_chain().genesis_hex,
        .roster_epoch = 1,
        .height = 10,
        .anchored = true,
        .verified_at = int64_t(std::time(nullptr)),
        .endpoints = {routing::testing::endpoint("m0", "https://m0.swarm.test")},
        .tls_spki_next = {}};
    ASSERT_TRUE(routing::store_chain_swarm(db_, swarm).has_value());
  }
  // The bases a send to this contact would use, in the order of the pairs.
  std::vector<std::string> send_bases(std::string_view contact_id) {
    std::vector<std::string> out;
    for (const auto& pair : contact_swarm_pairs(db_, contact_id, "mb-of-them", {}))
      out.push_back(pair.client.base());
    return out;
  }

  t::TempDir dir_;
  store::EncryptedDb db_ = t::scratch_db(dir_);
};

// Where the network names no relay, a contact whose relay is known is written to there, and
// any other at the own relay; a swarm of the network is used as it is, whatever was learnt.
TEST_F(ContactRelays, ASendGoesToTheContactsOwnRelayOnlyWhereTheNetworkNamesNone) {
  contact("known", "Unverified", true);
  contact("other", "Unverified", true);
  // The surrounding spaces must be trimmed off, as the expected base below has none. The blank
  // value for "other" must count as nothing learnt, which leaves that contact at the own relay.
  remember_contact_relay(db_, "known", std::string(" ") + std::string(kTheirs) + " ");
  remember_contact_relay(db_, "other", "   ");
  EXPECT_EQ(send_bases("known"), std::vector<std::string>{std::string(kTheirs)});
  EXPECT_EQ(send_bases("other"), std::vector<std::string>{std::string(kOld)});
  EXPECT_EQ(own_reach_relay(db_, "mb-own"), std::string(kOld));

  // From here on the network names a relay, so the same contact "known" is reached there despite
  // the address remembered for it.
  store_chain_swarm();
  EXPECT_EQ(send_bases("known"), std::vector<std::string>{"https://m0.swarm.test"});
  EXPECT_EQ(own_reach_relay(db_, "mb-own"), std::nullopt);
  EXPECT_TRUE(contacts_not_told_of_moves(db_, "mb-own").empty());
}

TEST_F(ContactRelays, AMoveKeepsContactsWhereTheyWereMetAndReadsTheOldRelayOn) {
  contact("met-before", "Verified", true);
  contact("moved-away", "Unverified", true);
  remember_contact_relay(db_, "moved-away", kTheirs);
  // A mark that a pair mailbox is registered. It holds for the old relay, so the move has to
  // remove it.
  MUST(store::put_blob(db_, "pair_mailbox_registered:p1", base::as_bytes("1")));

  // "met-before" has no relay remembered, so the move notes the old one for it; "moved-away"
  // already has one, which must not be overwritten.
  note_own_relay_move(db_, kOld, kNew, 1000);
  EXPECT_EQ(contact_relay(db_, "met-before"), std::string(kOld));
  EXPECT_EQ(contact_relay(db_, "moved-away"), std::string(kTheirs));
  EXPECT_EQ(left_relay(db_), (LeftRelay{std::string(kOld), 1000}));
  EXPECT_FALSE(store::get_blob(db_, "pair_mailbox_registered:p1"));

  // Blank or equal ends change nothing; moving back to the relay left stops reading it.
  note_own_relay_move(db_, kNew, kNew, 2000);
  note_own_relay_move(db_, "", kOld, 2000);
  EXPECT_EQ(left_relay(db_), (LeftRelay{std::string(kOld), 1000}));
  note_own_relay_move(db_, kNew, kOld, 2000);
  EXPECT_EQ(left_relay(db_), std::nullopt);
}

// A left relay whose storage term is known is read that long and no longer; one whose term was
// never learnt is read as long as any relay keeps envelopes (14 days).
TEST_F(ContactRelays, TheLeftRelayIsReadUntilARoundFindsItEmptyAfterTheGraceOrItsTermRanOut) {
  // The limits are spelled out in seconds here: 14 days are 1,209,600 and 3 days are 259,200.
  constexpr int64_t kDay = 86400;
  constexpr int64_t kUnknown = 0;
  struct Case {
    const char* name;
    int64_t term;  // cached for the left relay; kUnknown: none
    int64_t age;
    bool held;
    bool still_read;
  };
  // Several rows sit on either side of a limit. With a 3-day term and envelopes still held, the
  // relay is read at an age of 259,199 seconds and dropped at 259,200, so the limit itself is
  // already too late. The grace works alike but matters just when the round found nothing.
  const Case cases[] = {
      {"empty within the grace", kUnknown, kLeftRelayGraceSecs - 1, false, true},
      {"empty after the grace", kUnknown, kLeftRelayGraceSecs, false, false},
      {"holding after the grace", kUnknown, kLeftRelayGraceSecs + 60, true, true},
      {"holding a week on, term unknown", kUnknown, 7 * kDay + 60, true, true},
      {"holding at 14 days, term unknown", kUnknown, 14 * kDay, true, false},
      {"holding within a 3-day term", 3 * kDay, 3 * kDay - 1, true, true},
      {"holding at the end of a 3-day term", 3 * kDay, 3 * kDay, true, false},
      {"a term above 14 days counts as 14", 30 * kDay, 14 * kDay, true, false},
  };
  for (const Case& c : cases) {
    // Each case gets its own database, since a round may end the reading and a cached term would
    // carry over into the next case.
    t::TempDir dir;
    store::EncryptedDb db = t::scratch_db(dir);
    note_own_relay_move(db, kOld, kNew, 5000);
    if (c.term != kUnknown) {
      // Cache entries are keyed by base, pin and proxy use, so a client is needed to build the key
      // the term is looked up under.
      auto client = routing::relay_client(kOld, {});
      ASSERT_TRUE(client.has_value());
      relay_term_cache::write(db, relay_term_cache::cache_key(kOld, *client), 4000,
                              uint64_t(c.term));
    }
    // The move was at 5000, so the round takes place exactly `age` seconds after it.
    note_left_relay_round(db, c.held, 5000 + c.age, {});
    EXPECT_EQ(left_relay(db).has_value(), c.still_read) << c.name;
  }
}

TEST_F(ContactRelays, ContactsThatCannotBeToldOfAMove) {
  // The first two can be told: an accepted trust state and a session. The next three fail on their
  // trust state, the last on its missing session.
  contact("friend", "Verified", true);
  contact("acquaintance", "Unverified", true);
  contact("request", "PendingInbound", true);
  contact("blocked", "Blocked", true);
  contact("changed", "IdentityChanged", true);
  contact("never-written", "Unverified", false);
  auto untold = contacts_not_told_of_moves(db_, "mb-own");
  // Sorted because the order of the result is not part of what is tested.
  std::sort(untold.begin(), untold.end());
  EXPECT_EQ(untold, (std::vector<std::string>{"blocked", "changed", "never-written", "request"}));

  EXPECT_TRUE(relay_untold(db_, "friend", kNew));
  // The note is kept per contact and relay: "friend" now counts as told of kNew but not of kOld.
  note_relay_told(db_, "friend", kNew);
  EXPECT_FALSE(relay_untold(db_, "friend", kNew));
  EXPECT_TRUE(relay_untold(db_, "friend", kOld));

  // A card no relay took is offered again by itself only after the pause.
  EXPECT_TRUE(relay_tell_due(db_, "acquaintance", 1000));
  // The call before this one answered yes and thereby started the pause at 1000, so asking has a
  // side effect.
  EXPECT_FALSE(relay_tell_due(db_, "acquaintance", 1000 + kRelayTellPauseSecs - 1));
  // The refusal one second earlier did not restart the pause, which still runs from 1000 and ends
  // exactly here.
  EXPECT_TRUE(relay_tell_due(db_, "acquaintance", 1000 + kRelayTellPauseSecs));
  // Another contact has a pause of its own, so "friend" is due at once.
  EXPECT_TRUE(relay_tell_due(db_, "friend", 1000));
}

}  // namespace
}  // namespace messenger_app::messaging
