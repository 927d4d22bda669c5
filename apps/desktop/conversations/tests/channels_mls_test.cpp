// The channel list and the closed channel commands, and the MLS group commands with the jobs
// they hand the worker, over a real profile store.
#include <gtest/gtest.h>

#include "app_lib/conversations/channels.h"
#include "app_lib/conversations/mls_groups.h"
#include "group_profile.h"
#include "messenger_app/face/testing/group_seeds.h"

namespace app_lib {
namespace {

using testing::RecordedJob;
namespace seeds = messenger_app::face::testing;

// Adds seeding helpers and a builder for the expected worker job to the group profile. The helpers
// write through db(), so a test has to finish its seeding before it calls lock_profile().
class ChannelsAndMls : public testing::GroupProfile {
 protected:
  void channel(std::string_view id, std::string_view name, int64_t created, bool owner) {
    seeds::store_channel(db(), id, name, created, owner);
  }
  std::vector<std::string> channel_ids() {
    std::vector<std::string> ids;
    for (const auto& channel : MUST(list_channels(*state))) ids.push_back(channel.channel_id);
    return ids;
  }
  // Gives the whole job a command should queue, so one comparison covers the kind, the profile's
  // directory name, the relay and the fields in order.
  RecordedJob job(std::string kind, std::vector<std::string> fields) {
    return {std::move(kind), root.path().filename().string(), "https://swarm.example",
            std::move(fields)};
  }
};

TEST_F(ChannelsAndMls, ChannelList) {
  EXPECT_TRUE(channel_ids().empty());
  // The index goes in on its own: "c-gone" never gets a record and must drop out of the list
  // without an error.
  seeds::store_channel_index(db(), R"(["c-old","c-gone","c-new","c-tie"])");
  channel("c-old", "Старый", 10, false);
  channel("c-new", "Новый", 30, true);
  channel("c-tie", "Тоже старый", 10, false);
  // Newest first: 30 leads, then the two channels created at 10, with "c-old" ahead of "c-tie" as
  // in the index.
  EXPECT_EQ(MUST(list_channels(*state)), (std::vector<Channel>{{"c-new", "Новый", true},
                                                               {"c-old", "Старый", false},
                                                               {"c-tie", "Тоже старый", false}}));
  // An index that does not parse reads as an empty list, not as an error, even though three
  // channel records are still stored.
  seeds::store_channel_index(db(), "not a list");
  EXPECT_TRUE(channel_ids().empty());
  lock_profile();
  EXPECT_EQ(list_channels(*state).error(), "locked");
}

TEST_F(ChannelsAndMls, ClosedChannelCommandsRefuseLockedOrNot) {
  // The unlocked pass runs first, since the lock stays on. The same refusal in both passes shows
  // that these commands never answer "locked".
  for (bool locked : {false, true}) {
    if (locked) lock_profile();
    EXPECT_EQ(create_channel(*state, "Новости").error(), kChannelsClosed);
    EXPECT_EQ(channel_post(*state, "c", "текст").error(), kChannelsClosed);
    EXPECT_EQ(channel_post_file(*state, "c", "/tmp/x").error(), kChannelsClosed);
    EXPECT_EQ(channel_sync(*state, "c").error(), kChannelsClosed);
    EXPECT_EQ(subscribe_channel(*state, "tavrin:channel#x").error(), kChannelsClosed);
    EXPECT_EQ(channel_invite_link(*state, "").error(), kChannelsClosed);
  }
  EXPECT_TRUE(services.workers.jobs.empty());
}

TEST_F(ChannelsAndMls, MlsGroupList) {
  EXPECT_TRUE(MUST(list_mls_groups(*state)).empty());
  // The single byte 0xab is the group that the index below names by its hex text "ab".
  const uint8_t gid[] = {0xab};
  seeds::store_mls_group(db(), gid, "Команда", true);
  seeds::store_mls_index(db(), R"(["cd","ab"])");
  // Unlike a channel, an indexed group without a record stays in the list: "cd" comes back with an
  // empty name and false, and the index order is kept.
  EXPECT_EQ(MUST(list_mls_groups(*state)),
            (std::vector<MlsGroupInfo>{{"cd", "", false}, {"ab", "Команда", true}}));
  lock_profile();
  EXPECT_EQ(list_mls_groups(*state).error(), "locked");
}

TEST_F(ChannelsAndMls, MlsJobsCarryTheValuesAsGiven) {
  ASSERT_TRUE(mls_create_group(*state, "  Команда ", "alice:mb-a"));
  ASSERT_TRUE(mls_create_group(*state, "x", " bob : mb-b ,carol, :mb-c,dave: , erin:mb:e"));
  ASSERT_TRUE(mls_create_group(*state, "y", "no colon, anywhere"));
  ASSERT_TRUE(mls_send(state->session(), state->open_identity(), " gid ", ""));
  ASSERT_TRUE(mls_send(state->session(), state->open_identity(), "gid", " текст "));
  ASSERT_TRUE(mls_remove_member(*state, " gid ", "  mb-b \n"));
  ASSERT_EQ(services.workers.jobs.size(), 6u);
  // The worker's handle keeps the invitees with text on both sides of their first ":".
  EXPECT_EQ(services.workers.jobs[0], job("mls-create", {"  Команда ", "alice:mb-a"}));
  // The invitee text is split at commas alone. Blanks and entries without a mailbox pass through,
  // so five pieces follow the name.
  EXPECT_EQ(services.workers.jobs[1],
            job("mls-create", {"x", " bob : mb-b ", "carol", " :mb-c", "dave: ", " erin:mb:e"}));
  EXPECT_EQ(services.workers.jobs[2], job("mls-create", {"y", "no colon", " anywhere"}));
  // The reference stays valid because no job is queued after this point.
  const auto& first = services.workers.jobs[3].fields;
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first[0], " gid ");
  EXPECT_EQ(first[1].size(), 32u);
  EXPECT_EQ(first[1].find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(first[2], "");
  // The 32 hex digits are made anew for each send, so two messages to one group differ here.
  EXPECT_NE(services.workers.jobs[4].fields[1], first[1]);
  EXPECT_EQ(services.workers.jobs[4].fields[2], " текст ");
  // Only the member is trimmed; the group id keeps its blanks.
  EXPECT_EQ(services.workers.jobs[5], job("mls-remove", {" gid ", "mb-b"}));
}

TEST_F(ChannelsAndMls, MlsRefusals) {
  // A relay is still set here, so the blank name alone causes the refusal.
  EXPECT_EQ(mls_create_group(*state, " \t", "alice:mb-a").error(), kGroupNameRequired);
  services.relays.swarm = std::vector<std::string>{};
  const auto no_relay = std::string(kNoRelayConfigured);
  EXPECT_EQ(mls_create_group(*state, "x", "").error(), no_relay);
  EXPECT_EQ(mls_send(state->session(), state->open_identity(), "g", "t").error(), no_relay);
  EXPECT_EQ(mls_remove_member(*state, "g", "m").error(), no_relay);
  lock_profile();
  // The relay list is still empty, so these answers show the order of the checks: the name first,
  // then the lock, then the relay.
  EXPECT_EQ(mls_create_group(*state, "", "").error(), kGroupNameRequired);
  EXPECT_EQ(mls_create_group(*state, "x", "").error(), "locked");
  EXPECT_EQ(mls_send(state->session(), state->open_identity(), "g", "t").error(), "locked");
  EXPECT_EQ(mls_remove_member(*state, "g", "m").error(), "locked");
  EXPECT_TRUE(services.workers.jobs.empty());
}

}  // namespace
}  // namespace app_lib
