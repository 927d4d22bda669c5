// Group traffic commands over a real profile store with a recording worker: the jobs they post
// with their values, their refusals, and a staged copy of a picked file that a refusal wipes.
#include "app_lib/conversations/group_messaging.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app_lib/conversations/attachment_staging.h"
#include "group_profile.h"
#include "messenger_app/face/testing/profile_store.h"
#include "messenger_app/face/texts.h"

namespace app_lib {
namespace {

namespace fs = std::filesystem;
using testing::RecordedJob;

// The person's file lies in a temporary directory of its own, apart from the profile, so a test
// can tell the original from the staged copy.
class GroupMessaging : public testing::GroupProfile {
 protected:
  GroupMessaging() {
    fs::create_directories(home);
    // The profile's database is remembered as picked too. Its refusal later is therefore about
    // being an internal file, not about a missing choice.
    std::ofstream(home / "photo.jpg", std::ios::binary) << "twelve bytes";
    // The person chose these in the open dialog.
    for (const fs::path& path : {home / "photo.jpg", root.path() / "messenger.db"})
      state->picked_files().remember(PickedFiles::Dialog::Open, path.string());
  }
  // Only builds the path where a copy would lie, under the original file name. Whether it exists
  // is for the caller to check.
  fs::path staged_copy_of(std::string_view name) {
    return *backend().face().texts().staging().directory() / fs::path(name);
  }
  std::string dir() { return root.path().filename().string(); }

  messenger_app::testing::TempDir elsewhere;
  // Members are initialized in the order they are declared, so elsewhere must stand above home,
  // whose path is built from it.
  const fs::path home = elsewhere.path() / "home";
};

// An id is generated for each send, so tests can check only its form: 32 lowercase hex digits.
bool message_id_form(std::string_view id) {
  return id.size() == 32 && id.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

TEST_F(GroupMessaging, SendAndSyncPostTheirJobs) {
  // The group id goes into the job untrimmed and an empty text is accepted. No rows exist for this
  // group, and that alone does not stop a send.
  ASSERT_TRUE(group_send(state->session(), state->open_identity(), " g ", ""));
  blob("owner_token", "token");
  ASSERT_TRUE(group_sync(app));
  // A second sync is not merged with the first: both post the same job.
  ASSERT_TRUE(group_sync(app));
  ASSERT_EQ(services.workers.jobs.size(), 3u);
  const auto& send = services.workers.jobs[0];
  EXPECT_EQ(send.job, "group-send");
  EXPECT_EQ(send.relay, "https://swarm.example");
  ASSERT_EQ(send.fields.size(), 4u);
  EXPECT_EQ(send.fields[0], " g ");
  EXPECT_EQ(send.fields[1], "mb-me");
  EXPECT_TRUE(message_id_form(send.fields[2])) << send.fields[2];
  EXPECT_EQ(send.fields[3], "");
  const RecordedJob sync{"group-sync", dir(), "https://swarm.example", {"mb-me", "token"}};
  EXPECT_EQ(services.workers.jobs[1], sync);
  EXPECT_EQ(services.workers.jobs[2], sync);
}

TEST_F(GroupMessaging, AFileReferenceIsStagedAndHandedOver) {
  ASSERT_TRUE(group_send_file(*state, "g", "file://" + (home / "photo.jpg").string()));
  ASSERT_EQ(services.workers.jobs.size(), 1u);
  const auto& job = services.workers.jobs[0];
  EXPECT_EQ(job.job, "group-send-file");
  ASSERT_EQ(job.fields.size(), 4u);
  EXPECT_EQ(job.fields[0], "g");
  EXPECT_TRUE(message_id_form(job.fields[2]));
  EXPECT_EQ(job.fields[3], staged_copy_of("photo.jpg").string());
  EXPECT_TRUE(fs::exists(staged_copy_of("photo.jpg")));
  // The copy lives as long as the recorded hand-over. Dropping that removes the copy and leaves
  // the person's own file in place.
  services.workers.handed_files.clear();  // the job is done with it
  EXPECT_FALSE(fs::exists(staged_copy_of("photo.jpg")));
  EXPECT_TRUE(fs::exists(home / "photo.jpg"));
}

// The conditions pile up and are not restored: first no relay, then no own mailbox, then a locked
// profile. Each new answer replaces the one before it, which shows the precedence: locked, then
// the mailbox, then the relay.
TEST_F(GroupMessaging, RefusalsPostNothingAndLeaveNoStagedCopy) {
  const std::string reference = "file://" + (home / "photo.jpg").string();
  // A group whose rows no longer list this profile: its owner removed it.
  group("left-out", "mb-o", {{"o", "mb-o", "owner"}, {"p", "mb-p", "member"}});
  EXPECT_EQ(group_send(state->session(), state->open_identity(), "left-out", "t").error(),
            kRemovedFromGroup);
  EXPECT_EQ(group_send_file(*state, "left-out", reference).error(), kRemovedFromGroup);
  EXPECT_FALSE(fs::exists(staged_copy_of("photo.jpg")));
  EXPECT_EQ(group_send_file(*state, "g", (root.path() / "messenger.db").string()).error(),
            kInternalFileRefused);
  // This file lies in the same directory as the database but was never picked, and the refusal
  // says so.
  EXPECT_EQ(group_send_file(*state, "g", (root.path() / "profile.meta.json").string()).error(),
            kFileNotPicked);
  services.relays.swarm = std::vector<std::string>{};
  EXPECT_EQ(group_send(state->session(), state->open_identity(), "g", "t").error(),
            kNoRelayConfigured);
  EXPECT_EQ(group_send_file(*state, "g", reference).error(), kNoRelayConfigured);
  // Checked after each refused file send, since a copy left behind would have no job to remove it.
  EXPECT_FALSE(fs::exists(staged_copy_of("photo.jpg")));
  EXPECT_EQ(group_sync(app).error(), kNoRelayConfigured);
  MUST(messenger_store::delete_blob(store_of(db()), "my_mailbox"));
  EXPECT_EQ(group_send(state->session(), state->open_identity(), "g", "t").error(),
            kPublishMailboxFirst);
  EXPECT_EQ(group_send_file(*state, "g", reference).error(), kPublishMailboxFirst);
  EXPECT_FALSE(fs::exists(staged_copy_of("photo.jpg")));
  EXPECT_EQ(group_sync(app).error(), kPublishMailboxFirst);
  lock_profile();
  EXPECT_EQ(group_send(state->session(), state->open_identity(), "g", "t").error(), "locked");
  EXPECT_EQ(group_send_file(*state, "g", reference).error(), "locked");
  EXPECT_EQ(group_sync(app).error(), "locked");
  // Covers the whole test, as the recorded jobs are never cleared on the way.
  EXPECT_TRUE(services.workers.jobs.empty());
  EXPECT_TRUE(fs::exists(home / "photo.jpg"));
}

}  // namespace
}  // namespace app_lib
