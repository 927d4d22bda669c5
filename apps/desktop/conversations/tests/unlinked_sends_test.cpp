// The sends of a computer that another device of the account removed (the profile's
// "device_unlinked" mark), over a real profile store with a recording worker: every file, voice
// note, resend, group text, group file and MLS text is refused with the words of an unlinked
// device before anything is kept: no row, no job, no staged copy. The same calls on the device
// before its mark go to the worker, so that each refusal is the mark's.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "app_lib/conversations/attachment_staging.h"
#include "app_lib/conversations/group_messaging.h"
#include "app_lib/conversations/mls_groups.h"
#include "app_lib/conversations/send_files.h"
#include "group_profile.h"
#include "messenger_app/face/devices.h"
#include "messenger_app/face/testing/profile_store.h"
#include "messenger_app/face/texts.h"
#include "messenger_app/testing/sealed_media.h"
#include "messenger_store/kv.h"

namespace app_lib {
namespace {

namespace fs = std::filesystem;
namespace face = messenger_app::face;

class UnlinkedSends : public testing::GroupProfile {
 protected:
  UnlinkedSends() {
    fs::create_directories(home);
    std::ofstream(home / "photo.jpg", std::ios::binary) << "twelve bytes";
    state->picked_files().remember(PickedFiles::Dialog::Open, (home / "photo.jpg").string());
    contact("alice", "Verified");
    blob("mb:alice", "mb-alice");
    message("alice", "f1", "out",
            base::as_text(messenger_app::testing::attachment_row_body("a.jpg", 3)), "Failed");
  }
  std::string photo() { return (home / "photo.jpg").string(); }
  size_t handed() { return services.workers.sends.size() + services.workers.jobs.size(); }
  // The chat rows of every chat.
  int64_t rows() {
    auto count = MUST(store_of(db()).connection().prepare("SELECT COUNT(*) FROM chat_messages"));
    EXPECT_TRUE(MUST(count.step()));
    return count.column_int64(0);
  }
  // The files in the staging of outgoing files.
  std::set<fs::path> staged() {
    std::set<fs::path> files;
    auto dir = backend().face().texts().staging().directory();
    std::error_code ec;
    if (dir)
      for (const auto& entry : fs::directory_iterator(*dir, ec)) files.insert(entry.path());
    return files;
  }

  messenger_app::testing::TempDir elsewhere;
  const fs::path home = elsewhere.path() / "home";
};

TEST_F(UnlinkedSends, EverySendIsRefusedBeforeAnythingIsKept) {
  // Each send of a picked photo where it takes a file.
  struct Case {
    const char* name;
    std::function<base::Result<void, std::string>(AppState&, const std::string&)> send;
  };
  const Case cases[] = {
      {"a file", [](AppState& state,
                    const std::string& photo) { return send_file(state, "alice", photo, false); }},
      {"a file's retry",
       [](AppState& state, const std::string& photo) {
         return send_file(state, "alice", photo, true);
       }},
      {"a voice note",
       [](AppState& state, const std::string&) {
         return send_voice(state, "alice", base::Bytes{1, 2, 3}, "ogg", std::nullopt);
       }},
      {"a failed file sent again",
       [](AppState& state, const std::string&) { return resend_file(state, "alice", "f1"); }},
      {"a group text",
       [](AppState& state, const std::string&) {
         return group_send(state.session(), state.open_identity(), "g1", "привет");
       }},
      {"a group file",
       [](AppState& state, const std::string& photo) {
         return group_send_file(state, "g1", photo);
       }},
      {"an MLS text",
       [](AppState& state, const std::string&) {
         return mls_send(state.session(), state.open_identity(), "aabb", "привет");
       }},
  };
  blob("device_unlinked", "4");
  const int64_t rows_before = rows();
  const std::set<fs::path> staged_before = staged();
  for (const Case& c : cases) {
    auto answer = c.send(*state, photo());
    ASSERT_FALSE(answer.has_value()) << c.name;
    EXPECT_EQ(answer.error(), face::kDeviceUnlinkedText) << c.name;
    EXPECT_EQ(handed(), 0u) << c.name;
    EXPECT_EQ(rows(), rows_before) << c.name;
    EXPECT_EQ(staged(), staged_before) << c.name;
  }
  EXPECT_TRUE(fs::exists(home / "photo.jpg"));

  MUST(messenger_store::delete_blob(store_of(db()), "device_unlinked"));
  for (const Case& c : cases) {
    const size_t before = handed();
    EXPECT_TRUE(c.send(*state, photo()).has_value()) << c.name;
    EXPECT_EQ(handed(), before + 1) << c.name;
  }
}

}  // namespace
}  // namespace app_lib
