// The MLS outbox in the profile database: items written with the change that made them (and
// rolled back with it), kept across a restart, removed only after their send succeeded, held
// back behind a failed item for the same peer, bounded, and removed by the group wipe.
#include "messenger_app/mls/outbox.h"

#include <gtest/gtest.h>

#include <set>

#include "messenger_store/wipe.h"
#include "profile.h"

namespace messenger_app::mls {
namespace {

using testing::Profile;

OutgoingItem item(std::string_view peer, uint8_t n) {
  return {std::string(peer), "mbx-" + std::string(peer), base::Bytes{n}};
}

class MlsOutbox : public ::testing::Test {
 protected:
  // A send stand-in that records what it sent and fails for the peers in `failing`.
  SendItem recorder() {
    return [this](const OutgoingItem& it, std::stop_token) {
      if (failing.count(it.contact_id)) return false;
      sent.push_back(it);
      return true;
    };
  }
  Profile p_;
  std::set<std::string> failing;
  std::vector<OutgoingItem> sent;
};

TEST_F(MlsOutbox, ItemsShareTheFateOfTheirTransaction) {
  const std::vector<OutgoingItem> items = {item("bob", 1), item("carol", 2)};
  {
    auto tx = MUST(p_.db().immediate_tx());
    MUST(push_out(p_.db(), items));
  }
  EXPECT_TRUE(MUST(queued_out(p_.db())).empty()) << "rolled back with the change";
  {
    auto tx = MUST(p_.db().immediate_tx());
    MUST(push_out(p_.db(), items));
    MUST(tx.commit());
  }
  MUST(push_out(p_.db(), std::vector<OutgoingItem>{item("bob", 3)}));
  p_.restart();
  EXPECT_EQ(MUST(queued_out(p_.db())),
            (std::vector<OutgoingItem>{item("bob", 1), item("carol", 2), item("bob", 3)}));
}

TEST_F(MlsOutbox, ItemsLeaveOnlyAfterTheirSendAndInOrderPerPeer) {
  MUST(push_out(p_.db(), std::vector<OutgoingItem>{item("bob", 1), item("carol", 2), item("bob", 3),
                                                   item("dave", 4)}));
  failing = {"bob"};
  EXPECT_EQ(MUST(drain_out_for(p_.db(), recorder())), (DrainOutcome{2, 2}));
  EXPECT_EQ(sent, (std::vector<OutgoingItem>{item("carol", 2), item("dave", 4)}));
  // bob's second item waited behind his first; both go once he is reachable, in order.
  MUST(push_out(p_.db(), std::vector<OutgoingItem>{item("bob", 5)}));
  failing.clear();
  sent.clear();
  EXPECT_EQ(MUST(drain_out_for(p_.db(), recorder())), (DrainOutcome{3, 0}));
  EXPECT_EQ(sent, (std::vector<OutgoingItem>{item("bob", 1), item("bob", 3), item("bob", 5)}));
  EXPECT_TRUE(MUST(queued_out(p_.db())).empty());
  EXPECT_EQ(MUST(drain_out_for(p_.db(), recorder())), (DrainOutcome{0, 0}));
}

TEST_F(MlsOutbox, AStoppedDrainKeepsWhatItDidNotSend) {
  MUST(push_out(p_.db(), std::vector<OutgoingItem>{item("bob", 1), item("carol", 2)}));
  std::stop_source stop;
  SendItem send_then_stop = [&](const OutgoingItem& it, std::stop_token) {
    sent.push_back(it);
    stop.request_stop();
    return true;
  };
  EXPECT_EQ(MUST(drain_out_for(p_.db(), send_then_stop, stop.get_token())), (DrainOutcome{1, 1}));
  EXPECT_EQ(MUST(queued_out(p_.db())), std::vector<OutgoingItem>{item("carol", 2)});
}

TEST_F(MlsOutbox, FullOutboxRefusesAndGroupWipeEmptiesIt) {
  std::vector<OutgoingItem> many(kOutboxCapacity - 1, item("bob", 0));
  MUST(push_out(p_.db(), many));
  EXPECT_EQ(push_out(p_.db(), std::vector<OutgoingItem>{item("a", 1), item("b", 2)}).error(),
            "MLS outbox full");
  EXPECT_EQ(MUST(queued_out(p_.db())).size(), kOutboxCapacity - 1) << "nothing of the refused push";
  MUST(push_out(p_.db(), std::vector<OutgoingItem>{item("c", 3)}));
  EXPECT_EQ(MUST(queued_out(p_.db())).back(), item("c", 3));
  MUST(messenger_store::wipe_all_groups(p_.db()));
  EXPECT_TRUE(MUST(queued_out(p_.db())).empty());
}

}  // namespace
}  // namespace messenger_app::mls
