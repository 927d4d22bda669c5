// The group, channel and MLS commands called through the dispatcher with JSON, as the page
// calls them, over a real profile store with a recording worker.
#include <gtest/gtest.h>

#include "app_lib/commands/dispatcher.h"
#include "call_support.h"
#include "group_profile.h"

namespace app_lib::commands {
namespace {

using Answer = std::pair<bool, std::string>;

// Drives the commands by name and JSON over the profile that the base sets up. The base is
// constructed first, so app is ready when dispatcher_ is built from it.
class GroupBindings : public app_lib::testing::GroupProfile {
 protected:
  Answer run(const std::string& name, const std::string& args) {
    auto answer = testing::call(dispatcher_, name, args).wait();
    // A missing answer becomes an ordinary failed one with a text of its own, so a comparison
    // reports it instead of an empty optional being dereferenced.
    if (!answer) return {false, "(no answer)"};
    return {answer->ok, answer->text};
  }
  // Reads the recorded jobs without clearing them, so the list covers everything posted since the
  // test began, in order.
  std::vector<std::string> job_kinds() {
    std::vector<std::string> kinds;
    for (const auto& job : services.workers.jobs) kinds.push_back(job.job);
    return kinds;
  }
  PageCallHandler dispatcher_ = command_dispatcher(app);
};

using testing::kNull;

TEST_F(GroupBindings, GroupCommands) {
  ::testing::internal::CaptureStderr();
  // The later calls all work on this group. Its name is sent with spaces around it and listed
  // without them, and "bob:mb-bob" becomes member "bob" with mailbox "mb-bob". What the call
  // writes to stderr is captured and dropped.
  const Answer created = run("create_group", R"({"name":" Друзья ","members":"bob:mb-bob"})");
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(created.first) << created.second;
  ASSERT_TRUE(created.second.starts_with(R"("7d818946-)")) << created.second;
  // The answer is a JSON string, so the first and last characters are quotes: starting at 1 and
  // taking size minus 2 leaves the bare id.
  const std::string id = created.second.substr(1, created.second.size() - 2);
  // Left without its closing brace so that each call can append either "}" or further fields and
  // then the brace.
  const std::string group = R"({"groupId":")" + id + R"(")";

  EXPECT_EQ(
      run("list_groups", "{}"),
      Answer(true, R"([{"group_id":")" + id +
                       R"(","name":"Друзья","removal_pending":false,"former_members":[]}])"));
  // The own entry uses the mailbox "mb-me" as its member id, which is why the attempt to remove
  // oneself further down names "mb-me".
  EXPECT_EQ(run("group_members", group + "}"),
            Answer(true, R"([{"member_id":"bob","mailbox":"mb-bob","role":"member","is_me":false,)"
                         R"("display_name":"","key_label":""},{"member_id":"mb-me","mailbox":"mb-me",)"
                         R"("role":"owner","is_me":true,"display_name":"Вы","key_label":""}])"));
  EXPECT_EQ(run("group_set_role", group + R"(,"memberId":"bob","role":"Admin"})"),
            Answer(false, "недопустимая роль"));
  EXPECT_EQ(run("leave_group", group + "}").first, false);
  EXPECT_EQ(run("group_relay", group + "}"), Answer(true, R"("")"));
  EXPECT_EQ(run("list_group_invites", "{}"), Answer(true, "[]"));
  EXPECT_EQ(run("accept_group_invite", group + "}"), Answer(false, "приглашение не найдено"));
  // Declining an invite that does not exist succeeds with null, whereas accepting the same one
  // just above is an error.
  EXPECT_EQ(run("decline_group_invite", group + "}"), kNull);
  EXPECT_TRUE(run("group_invite_link", group + "}").second.starts_with(R"("tavrin:group#eyJ)"));
  EXPECT_EQ(run("group_send", group + R"(,"text":""})"), kNull);
  EXPECT_EQ(run("group_sync", "{}"), kNull);
  // The repeated sync is not merged with the first: the job list below ends with two group-sync
  // entries.
  EXPECT_EQ(run("group_sync", "{}"), kNull);
  EXPECT_EQ(run("set_group_relay", group + R"(,"relayUrl":"  "})"),
            Answer(false, "укажите URL релея группы"));
  EXPECT_EQ(run("group_remove_member", group + R"(,"memberId":"mb-me"})").first, false);
  // The whole list is compared, so a job posted by one of the refused calls above would show up as
  // an extra entry.
  EXPECT_EQ(job_kinds(),
            (std::vector<std::string>{"group-rekey", "group-send", "group-sync", "group-sync"}));
  EXPECT_FALSE(run("group_add_member", group + R"(,"memberId":"x"})").first);
}

TEST_F(GroupBindings, ChannelAndMlsCommands) {
  EXPECT_EQ(run("list_channels", "{}"), Answer(true, "[]"));
  EXPECT_EQ(run("list_mls_groups", "{}"), Answer(true, "[]"));
  // There is no group "g", as the empty list above shows, yet an empty message to it answers null.
  // After the lock the same call answers "locked".
  EXPECT_EQ(run("mls_send", R"({"gid":"g","text":""})"), kNull);
  EXPECT_EQ(run("mls_remove_member", R"({"gid":"g","memberMailbox":" m "})"), kNull);
  EXPECT_EQ(run("mls_create_group", R"({"name":" ","members":""})"),
            Answer(false, "укажите название группы"));
  // This refusal comes from reading the arguments. With both keys present, the channel_post call
  // below gets the answer of the command itself.
  EXPECT_EQ(run("channel_post", R"({"text":"t"})"),
            Answer(false,
                   "invalid args `channelId` for command `channel_post`: command "
                   "channel_post missing required key channelId"));
  lock_profile();
  // These channel commands give this text even on a locked profile, so it takes precedence over
  // "locked"; list_channels and mls_send do report the lock.
  const Answer closed{false, "каналы появятся в открытом тестнете"};
  EXPECT_EQ(run("create_channel", R"({"name":"Новости"})"), closed);
  EXPECT_EQ(run("channel_post", R"({"channelId":"c","text":"t"})"), closed);
  EXPECT_EQ(run("channel_post_file", R"({"channelId":"c","path":"/x"})"), closed);
  EXPECT_EQ(run("channel_sync", R"({"channelId":"c"})"), closed);
  EXPECT_EQ(run("subscribe_channel", R"({"invite":"i"})"), closed);
  EXPECT_EQ(run("channel_invite_link", R"({"channelId":"c"})"), closed);
  EXPECT_EQ(run("list_channels", "{}"), Answer(false, "locked"));
  EXPECT_EQ(run("mls_send", R"({"gid":"g","text":""})"), Answer(false, "locked"));
}

}  // namespace
}  // namespace app_lib::commands
