/*
 * Checks the rooms shown for the active profile, which are the registry entries that share its
 * group. Entries come in through register_room or are written directly, and list_rooms combines
 * them with the state's current profile directory and with what lies on disk for each profile. No
 * session is unlocked in these tests: pointing the state at a directory is enough to make a
 * profile the active one.
 */
#include "app_lib/rooms.h"

#include <gtest/gtest.h>

#include "app_lib/app_state.h"
#include "app_lib/profile_registry.h"
#include "backend_test_support.h"
#include "messenger_app/face/core_session.h"

namespace app_lib {
namespace {

class Rooms : public testing::StateRootFixture {
 protected:
  Rooms()
      : state(root(), root(), std::vector<std::filesystem::path>{}, keystore, services.session(),
              services) {}

  // Replaces the whole registry and leaves active empty. The assertion inside ends only this
  // helper on failure, not the test that called it.
  void write(std::vector<ProfileEntry> entries) {
    ProfileRegistry registry;
    registry.profiles = std::move(entries);
    ASSERT_TRUE(
        try_write_registry(testing::core_profiles(), keystore, root(), registry).has_value());
  }
  std::vector<std::string> listed_for(std::string_view active) {
    // The lock is a temporary that is released at the end of this statement, before list_rooms
    // needs the state.
    state.lock()->profile_dir = profile_dir(root(), active);
    std::vector<std::string> ids;
    for (const auto& room : list_rooms(state)) ids.push_back(room.id);
    return ids;
  }
  // Declared in the derived class, so it is destroyed before the keystore and services of the base
  // that it was built with.
  AppState state;
};

TEST_F(Rooms, RegisterRoomAddsThenUpdates) {
  // The group is passed empty, and the entry then takes its own id, "aa", as its group.
  ASSERT_TRUE(register_room(testing::core_profiles(), keystore, root(), "aa", "Личный", "testnet",
                            "private", "")
                  .has_value());
  ProfileRegistry first = read_registry(testing::core_profiles(), keystore, root());
  ASSERT_EQ(first.profiles.size(), 1u);
  EXPECT_EQ(first.profiles[0].group, "aa");
  EXPECT_EQ(first.active, "aa");

  // Changes what register_room takes no argument for, registered and active, to show what a second
  // call does with them.
  ProfileRegistry marked = first;
  marked.profiles[0].registered = true;
  marked.active = "zz";
  ASSERT_TRUE(try_write_registry(testing::core_profiles(), keystore, root(), marked).has_value());
  ASSERT_TRUE(register_room(testing::core_profiles(), keystore, root(), "aa", "Open", "mainnet",
                            "open", "vault-0a1b2c3d")
                  .has_value());
  ProfileRegistry second = read_registry(testing::core_profiles(), keystore, root());
  ASSERT_EQ(second.profiles.size(), 1u);
  // The label, network, kind and group are replaced, while the creation time and the registered
  // flag survive.
  EXPECT_EQ(second.profiles[0], (ProfileEntry{"aa", "Open", "mainnet", first.profiles[0].created_at,
                                              "open", "vault-0a1b2c3d", true}));
  EXPECT_EQ(second.active, "aa");

  // Shows that a registry key already exists, so the refusal below comes from the keystore being
  // unavailable and not from a key that was never made.
  ASSERT_TRUE(messenger_app::face::core_session().profiles().has_registry_key(keystore, root()));
  keystore.set_available(false);
  EXPECT_EQ(
      register_room(testing::core_profiles(), keystore, root(), "bb", "B", "", "open", "").error(),
      "registry-key-unavailable");
}

TEST_F(Rooms, ListingFollowsTheGroupAndItsKinds) {
  write({{"a", "A", "", 0, "private", "vault-0a1b2c3d"},
         {"b", "B", "", 0, "open", "vault-0a1b2c3d"},
         {"c", "C", "", 0, "private", ""},
         {"d1", "D1", "", 0, "demo", "g-demo"},
         {"d2", "D2", "", 0, "banana", "g-demo"},
         {"m1", "M1", "", 0, "private", "g-mixed"},
         {"m2", "M2", "", 0, "demo", "g-mixed"},
         {"e", "E", "", 0, "", "g-mixed"}});
  // Demo and unknown kinds are left out when the group also has others: m2 is active, yet only m1
  // and e are listed, and e's empty kind counts. In a group of nothing else, as for d2, they are
  // all shown. An entry without a group, like c, is listed alone, and an active id that the
  // registry lacks lists nothing.
  struct Row {
    const char* active;
    std::vector<std::string> listed;
  } rows[] = {{"a", {"a", "b"}},   {"c", {"c"}},    {"d2", {"d1", "d2"}},
              {"m2", {"m1", "e"}}, {"unknown", {}}, {"default", {}}};
  for (const Row& row : rows) EXPECT_EQ(listed_for(row.active), row.listed) << row.active;
}

TEST_F(Rooms, RoomItemFields) {
  auto dir = root() / "profiles" / "o";
  make_profile(dir, "open", testing::seed_of(4));
  // Only o has a profile on disk. Its empty label falls back to the id, and its empty network
  // becomes Testnet, while x keeps its empty network. The ids o and O differ only in case and must
  // stay two rooms.
  write({{"o", "", "", 0, "open", "g"},
         {"O", "Upper", "mainnet", 0, "Open", "g"},
         {"x", "X", "", 0, "max", "g", true},
         {"../..", "escape", "", 0, "private", "g"}});
  state.lock()->profile_dir = dir;
  auto rooms = list_rooms(state);
  ASSERT_EQ(rooms.size(), 4u);
  // The fields run in the order of the JSON below. Only the active room is reported as locked, as
  // its session is not open; the others, which have no readable profile, count as password
  // protected.
  EXPECT_EQ(rooms[0], (RoomItem{"o", "open", "o", "Testnet", true, false, false, true}));
  EXPECT_EQ(rooms[1], (RoomItem{"O", "Open", "Upper", "mainnet", false, true, false, false}));
  EXPECT_EQ(rooms[2], (RoomItem{"x", "max", "X", "", false, true, true, false}));
  EXPECT_EQ(rooms[3], (RoomItem{"../..", "private", "escape", "", false, true, false, false}));
  EXPECT_EQ(wire_json::to_json(rooms[2]),
            R"({"id":"x","account_kind":"max","label":"X","network":"","active":false,)"
            R"("password_protected":true,"registered":true,"locked":false})");
}

TEST_F(Rooms, SetRoomRegistered) {
  write({{"a", "A"}, {"b", "B"}});
  std::string before = testing::file_text(root() / kRegistryFile);
  EXPECT_EQ(set_room_registered(state, "zz", true).error(), kRoomNotFound);
  // Each write seals the file anew, so identical bytes mean that an unknown id caused no write at
  // all.
  EXPECT_EQ(testing::file_text(root() / kRegistryFile), before);
  ASSERT_TRUE(set_room_registered(state, "b", true).has_value());
  auto registry = read_registry(testing::core_profiles(), keystore, root());
  EXPECT_FALSE(registry.profiles[0].registered);
  EXPECT_TRUE(registry.profiles[1].registered);
}

}  // namespace
}  // namespace app_lib
