// The open profile the core hands the desktop: opened under its key (and refused under another,
// or under a wrong password, with the kind and the words of the refusal), served to the families,
// and lent over a worker's own store to the desktop's callbacks without closing it.
#include <gtest/gtest.h>

#include "messenger_app/core/families.h"
#include "messenger_app/face/core_session.h"
#include "messenger_app/face/testing/profile_store.h"
#include "messenger_app/testing/memory_keystore.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_store/kv.h"

namespace messenger_app::face {
namespace {

using messenger_app::testing::test_key;

TEST(Profile, OpensUnderItsKeyOnly) {
  messenger_app::testing::TempDir dir;
  messenger_app::testing::make_profile_database(dir.path(), test_key(1));
  Profiles& profiles = core_session().profiles();

  auto wrong = profiles.open_profile(dir.path(), test_key(2));
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(std::get<ProfilesError>(wrong.error().kind), ProfilesError::Store);
  EXPECT_FALSE(wrong.error().detail.empty());

  auto opened = profiles.open_profile(dir.path(), test_key(1));
  ASSERT_TRUE(opened.has_value());
  auto threads = core_session().texts().list_chats(*opened, nullptr);
  ASSERT_TRUE(threads.has_value());
  EXPECT_TRUE(threads->empty());

  // Moved, the profile keeps its store open; what one handle wrote the other reads.
  ASSERT_TRUE(messenger_store::put_blob(store_of(*opened), "k", base::as_bytes("v")));
  Profile moved = std::move(*opened);
  EXPECT_EQ(messenger_store::get_blob(store_of(moved), "k").value(), base::to_bytes("v"));
}

TEST(Profile, AWrongPasswordIsRefusedInTheWordsThePageShows) {
  messenger_app::testing::TempDir dir;
  messenger_app::testing::MemoryKeystore keystore;
  Profiles& profiles = core_session().profiles();
  ASSERT_TRUE(profiles
                  .init_profile(keystore, dir.path(), "right horse", ProfileNetwork::Testnet,
                                profiles.fresh_seed())
                  .has_value());

  auto refused = profiles.unlock_full(keystore, dir.path(), "wrong horse");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), (Error{ProfilesError::WrongPassword, "wrong password"}));
  EXPECT_TRUE(profiles.unlock_full(keystore, dir.path(), "right horse").has_value());
}

TEST(Profile, AWorkersStoreIsLentToTheCallbacksAndStaysOpen) {
  messenger_app::testing::TempDir dir;
  auto db = MUST(messenger_store::EncryptedDb::open(dir.path() / "messenger.db", test_key(1)));

  messenger_store::EncryptedDb* refreshed = nullptr;
  std::optional<bool> stop_seen;
  auto refresh = refresh_on_worker([&](Profile& profile, const StopFlag& stop) {
    refreshed = &store_of(profile);
    stop_seen = stop.stop_raised();
  });
  runtime::CancellationFlags flags;
  refresh(db, flags);
  EXPECT_EQ(refreshed, &db);
  EXPECT_EQ(stop_seen, false);
  // The worker's own flags reach the callback: a stop raised on them reads raised.
  flags.raise_stop();
  refresh(db, flags);
  EXPECT_EQ(stop_seen, true);

  auto policy = transport_on_worker([](Profile& profile, const TransportConfig& base) {
    EXPECT_TRUE(messenger_store::put_blob(store_of(profile), "lent", base::as_bytes("yes")));
    return base;
  });
  policy(db, messenger_relay_client::TransportConfig{});
  EXPECT_EQ(messenger_store::get_blob(db, "lent").value(), base::to_bytes("yes"));

  // No callback given, none made: the worker keeps its own ways.
  EXPECT_FALSE(refresh_on_worker({}));
  EXPECT_FALSE(transport_on_worker({}));
}

}  // namespace
}  // namespace messenger_app::face
