// The session commands bound so far, called through the dispatcher with JSON as the page calls
// them, over a real state root and a real SQLCipher profile.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <memory>
#include <thread>
#include <tuple>

#include "app_lib/account_kind.h"
#include "app_lib/app_state.h"
#include "app_lib/backup_commands.h"
#include "app_lib/commands/dispatcher.h"
#include "app_lib/data_wipe.h"
#include "app_lib/pairing.h"
#include "app_lib/privacy_prefs.h"
#include "app_lib/profile_creation.h"
#include "app_lib/profile_list.h"
#include "app_lib/profile_registry.h"
#include "app_lib/provisioning.h"
#include "app_lib/rooms.h"
#include "app_lib/testing/stored_keys.h"
#include "app_lib/vazovo.h"
#include "backend_test_support.h"
#include "bindings_fixture.h"
#include "messenger_app/face/core_session.h"
#include "messenger_app/face/testing/profile_store.h"
#include "messenger_app/face/worker.h"
#include "messenger_store/kv.h"
#include "messenger_vault/seed.h"
#include "qr/testing/decode.h"
#include "state_support.h"

namespace app_lib::commands {
namespace {

using app_lib::testing::kGhostReauthKey;
using app_lib::testing::kPrivacyPrefsKey;

// Adds nothing to the shared fixture and only gives these tests a suite name of their own.
class SessionBindings : public testing::BindingsFixture {};

using testing::kNull;
using testing::kLocked;
// The view of a privacy record that no privacy room overrides.
std::string unforced_view(bool notif_content) {
  // Written out as text because walk() compares whole answers: the member order matters, and only
  // notif_content varies between the two views used below.
  const std::string prefs = std::string(R"({"read_receipts":true,"typing_indicators":true,)"
                                        R"("link_previews":false,"notif_content":)") +
                            (notif_content ? "true" : "false") +
                            R"(,"calls_enabled":true,"channels_enabled":true,)"
                            R"("multidevice_sync":true,"app_lock":false})";
  // Nothing is forced, so what the user chose and what is in effect are the same record, and one
  // text serves for both.
  return R"({"user":)" + prefs + R"(,"effective":)" + prefs + R"(,"forced":false})";
}
// What a profile with no stored preferences answers, and also what is answered while no profile is
// open.
const std::string kDefaultView = unforced_view(true);
const std::string kNotifOffView = unforced_view(false);

// With no profile open, the reads here give defaults and the writes to the profile's store are
// refused as locked. The pairing steps are refused for having no pairing under way, and the backup
// rows because their path was never picked in a dialog, which is noticed before the absent file
// matters.
TEST_F(SessionBindings, EachRowAnswersThroughItsFunctionWhileLocked) {
  walk({
      {"lock", "{}", kNull},
      {"account_kind", "{}", {true, R"("private")"}},
      {"set_account_kind", R"({"kind":"open"})", kLocked},
      {"ghost_reauth_on_switch", "{}", {true, "false"}},
      {"set_ghost_reauth_on_switch", R"({"enabled":true})", kLocked},
      {"list_rooms", "{}", {true, "[]"}},
      {"set_room_registered",
       R"({"id":"aa","registered":true})",
       {false, std::string(kRoomNotFound)}},
      {"ios_stage_picked_backup", R"({"picked":"/tmp/x.tavbak"})", kNull},
      {"ios_backup_export_path", R"({"name":""})", kNull},
      {"expire_copied_clipboard", R"({"copied":"tavrin:contact#x"})", {true, R"("unsupported")"}},
      {"ios_screen_capture_state", "{}", {true, "false"}},
      {"privacy_prefs", "{}", {true, kDefaultView}},
      {"set_privacy_prefs", R"({"prefs":{}})", kLocked},
      {"pairing_finish", R"({"response":"00:00"})", {false, std::string(kPairingNotStarted)}},
      {"pairing_old_respond", R"({"code":"x"})", kLocked},
      {"pairing_complete",
       R"({"password":"","network":"testnet"})",
       {false, std::string(kPairingNotAccepted)}},
      {"restore_profile",
       R"({"backupPath":"/nonexistent/x.tavbak","password":"long enough","network":"testnet"})",
       {false, std::string(kFileNotPicked)}},
      {"inspect_backup",
       R"({"backupPath":"/nonexistent/x.tavbak","password":"long enough","network":"testnet"})",
       {false, std::string(kFileNotPicked)}},
  });
  // The new device's offer code, a fresh one each time.
  auto offered = run("pairing_begin", "{}");
  ASSERT_TRUE(offered.first) << offered.second;
  // The answer is JSON, so the code has to be taken out of its quotes before it can be used or
  // compared.
  auto code = wire_json::from_json<std::string>(offered.second);
  ASSERT_TRUE(code.has_value()) << offered.second;
  EXPECT_FALSE(code->empty());
  EXPECT_NE(run("pairing_begin", "{}").second, offered.second);
  // Its QR code reads back as the offer, without the white space pasted around it.
  auto drawn = run("pairing_qr", R"({"text":)" + wire_json::to_json(" " + *code + "\n") + "}");
  ASSERT_TRUE(drawn.first) << drawn.second;
  auto svg = wire_json::from_json<std::string>(drawn.second);
  ASSERT_TRUE(svg.has_value()) << drawn.second;
  // The text sent had a blank before it and a line break after it. The drawing must hold the bare
  // code, since a scanner passes on exactly what was encoded.
  EXPECT_EQ(qr::testing::decoded_svg(*svg), *code);
  // Blank text has nothing left to encode once it is trimmed, so it is refused instead of drawn.
  EXPECT_FALSE(run("pairing_qr", R"({"text":"  "})").first);
}

TEST_F(SessionBindings, EachRowAnswersThroughItsFunctionWhileUnlocked) {
  // The room has to be in the registry before the walk, because list_rooms and set_room_registered
  // work on its row and not on the open store.
  ASSERT_TRUE(register_room(app_lib::testing::core_profiles(), keystore, root(), "default",
                            "Основной", "testnet", "open", "")
                  .has_value());
  unlock("open");
  // The rows run in order on one profile, and the later ones read what the earlier ones wrote.
  // Setting "v1" is accepted, yet the room is still listed as "open" afterwards, while "max" is
  // refused. After the lock the answers fall back to the defaults, although the stored record has
  // notif_content off.
  walk({
      {"account_kind", "{}", {true, R"("open")"}},
      {"set_account_kind", R"({"kind":"v1"})", kNull},
      {"set_account_kind", R"({"kind":"max"})", {false, std::string(kAccountKindSealed)}},
      {"ghost_reauth_on_switch", "{}", {true, "true"}},
      {"set_ghost_reauth_on_switch", R"({"enabled":false})", kNull},
      {"ghost_reauth_on_switch", "{}", {true, "false"}},
      {"set_room_registered", R"({"id":"default","registered":true})", kNull},
      {"list_rooms", "{}",
       {true, R"([{"id":"default","account_kind":"open","label":"Основной","network":"testnet",)"
              R"("active":true,"password_protected":false,"registered":true,"locked":false}])"}},
      {"privacy_prefs", "{}", {true, kDefaultView}},
      {"set_privacy_prefs", R"({"prefs":{"notif_content":false}})", {true, kNotifOffView}},
      {"privacy_prefs", "{}", {true, kNotifOffView}},
      {"lock", "{}", kNull},
      {"account_kind", "{}", {true, R"("private")"}},
      {"privacy_prefs", "{}", {true, kDefaultView}},
  });
  EXPECT_TRUE(state->lock()->locked());
}

// A recovery phrase made from one repeated test value, quoted for use inside JSON arguments. The
// same number gives the same phrase, so a test can provision several times from one identity.
std::string phrase_json(uint8_t fill) {
  auto phrase = app_lib::testing::vault_seed_of(fill).to_mnemonic();
  return wire_json::to_json(std::string(base::as_text(phrase.view())));
}

// The profile commands from creation to unlocking again, each answered by its function.
TEST_F(SessionBindings, ProfileRowsAnswerThroughTheirFunctions) {
  // Kept in a named string because the table below holds only a pointer to its text. The optional
  // members are given as null here, while the refused row in the table leaves them out.
  const std::string create = R"({"mnemonic":)" + phrase_json(1) +
                             R"(,"password":null,"network":"testnet","mode":null})";
  // Each row needs the state left by the one before. The malformed phrase must create nothing, so
  // that the next row makes the first profile, "default". Deleting it is refused while it is the
  // active one, and the unlock at the end opens it again with no password.
  walk({
      {"create_profile", R"({"mnemonic":"one two","network":"testnet"})",
       {false, std::string(kInvalidRecoveryPhrase)}},
      {"create_profile", create.c_str(), kNull},
      {"current_profile_id", "{}", {true, R"("default")"}},
      {"profile_info", "{}", {true, R"({"network":"Testnet","label":"Профиль"})"}},
      {"rename_profile", R"({"id":"default","label":"  "})",
       {false, std::string(kEmptyProfileLabel)}},
      {"rename_profile", R"({"id":"default","label":"Личный"})", kNull},
      {"delete_profile", R"({"id":"default"})", {false, std::string(kCannotDeleteActive)}},
      {"lock", "{}", kNull},
      {"unlock", R"({"password":null})", kNull},
  });
  EXPECT_FALSE(state->lock()->locked());
  // Read as typed rows instead of compared as text, so only the members named below are fixed by
  // this test.
  auto listed = run("list_profiles", "{}");
  ASSERT_TRUE(listed.first) << listed.second;
  auto rows = wire_json::from_json<std::vector<ProfileListItem>>(listed.second);
  ASSERT_TRUE(rows.has_value()) << listed.second;
  // A single row shows that the refused creation left no profile behind and that the refused
  // deletion removed none.
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].id, "default");
  EXPECT_EQ((*rows)[0].label, "Личный");
  EXPECT_FALSE((*rows)[0].password_protected);  // a null password is no password
  EXPECT_TRUE((*rows)[0].active);
}

// The Vazovo wizard's rows: positions read as non-negative whole numbers, the draft kept and
// dropped by the functions.
TEST_F(SessionBindings, VazovoWizardRowsAnswerThroughTheirFunctions) {
  // The wizard runs beside an ordinary private room, whose registry row also serves as the
  // baseline for the count at the end.
  ASSERT_TRUE(register_room(app_lib::testing::core_profiles(), keystore, root(), "default",
                            "Основной", "testnet", "private", "")
                  .has_value());
  unlock("private");
  // Positions count from 0 in a phrase of 24 words, so 23 is the last one. In [3,24] the 3 is fine
  // and the 24 is one too far. An empty list is refused in the same way.
  const auto bad_positions = std::pair{false, std::string(kBadConfirmPositions)};
  // The byte in these reasons is counted within the argument itself: in [-1] the bracket is byte
  // 0, so the bad item starts at byte 1.
  auto refused = [](std::string reason) {
    return std::pair<bool, std::string>{
        false, "invalid args `confirmPositions` for command `ghost_begin`: " + reason};
  };
  // The first two rows pass the reading of arguments and are refused by the wizard. The next two
  // fail earlier, as their items are not whole non-negative numbers. The cancel then answers
  // false, because there is no draft to drop.
  walk({
      {"ghost_begin", R"({"confirmPositions":[]})", bad_positions},
      {"ghost_begin", R"({"confirmPositions":[3,24]})", bad_positions},
      {"ghost_begin", R"({"confirmPositions":[-1]})",
       refused("[0]: negative value for u64: -1 (at byte 1)")},
      {"ghost_begin", R"({"confirmPositions":[2.5]})",
       refused("[0]: expected u64, found 2.5 (at byte 1)")},
      {"ghost_cancel", "{}", {true, "false"}},  // no draft was made by any of them
  });
  // The same position twice is accepted, so a list of positions need not be distinct.
  auto begun = run("ghost_begin", R"({"confirmPositions":[5,5]})");
  ASSERT_TRUE(begun.first) << begun.second;
  auto phrase = wire_json::from_json<std::string>(begun.second);
  ASSERT_TRUE(phrase.has_value());
  // 23 blanks separate 24 words.
  EXPECT_EQ(std::count(phrase->begin(), phrase->end(), ' '), 23);
  // The mistyped confirmation must leave the draft alone, which the cancel after it proves by
  // answering true. Once the draft is dropped, a well-formed confirmation finds nothing to
  // confirm.
  walk({
      {"ghost_confirm", R"({"supplied":"word"})",
       {false, "invalid args `supplied` for command `ghost_confirm`: expected an array, found a "
               "string (at byte 0)"}},
      {"ghost_cancel", "{}", {true, "true"}},
      {"ghost_confirm", R"({"supplied":["a","a"],"password":null})",
       {false, std::string(kNoVazovoDraft)}},
      {"provision_ghost_from_phrase", R"({"mnemonic":"x","password":"p"})",
       {false, "invalid args `network` for command `provision_ghost_from_phrase`: command "
               "provision_ghost_from_phrase missing required key network"}},
      {"provision_ghost_from_phrase", R"({"mnemonic":"one two","network":"testnet"})",
       {false, std::string(kInvalidRecoveryPhrase)}},
  });
  // Neither the cancelled draft nor the refused phrases may have added a profile, so the room
  // registered at the start is still the only one.
  EXPECT_EQ(read_registry(app_lib::testing::core_profiles(), keystore, root()).profiles.size(), 1u);
}

// "recoverRotation" absent, null and false provision alike; true marks the recovery.
TEST(SessionProvisioning, RecoverRotationCountsOnlyWhenTrue) {
  const std::string phrase = phrase_json(7);
  for (const char* recover : {"", R"(,"recoverRotation":null)", R"(,"recoverRotation":false)",
                              R"(,"recoverRotation":true)"}) {
    SCOPED_TRACE(recover);
    // A new application state for each variant, so every pass provisions from nothing and the mark
    // cannot be left over from the pass before.
    testing::ManagedState managed;
    PageCallHandler dispatcher = command_dispatcher(managed.app);
    // The variant is spliced in just before the closing brace, with its own leading comma, so the
    // empty one leaves the key out altogether.
    std::string args = R"({"mnemonic":)" + phrase + R"(,"network":"testnet","mode":"open",)" +
                       R"("kinds":null)" + recover + "}";
    auto answer = testing::call(dispatcher, "provision_rooms", args).wait();
    ASSERT_TRUE(answer.has_value());
    ASSERT_TRUE(answer->ok) << answer->text;
    auto state = managed.app.state<AppState>();
    auto backend = state->lock();
    ASSERT_FALSE(backend->locked());
    // The expected value is read off the variant's own text: only the one that ends in "true" may
    // mark the recovery as pending.
    EXPECT_EQ(
        messenger_app::face::core_session().rotation().rotation_recovery_pending(*backend->db),
        std::string_view(recover).ends_with("true"));
  }
  // The refusals get a state of their own. Both calls share it, and the last line checks that
  // neither of them opened a profile.
  testing::ManagedState managed;
  PageCallHandler dispatcher = command_dispatcher(managed.app);
  // A list with only "ghost" in it is refused although the phrase itself is the one accepted
  // above: that kind is not provisioned from the phrase of the other rooms.
  std::string ghost = R"({"mnemonic":)" + phrase + R"(,"network":"testnet","kinds":["ghost"]})";
  auto answer = testing::call(dispatcher, "provision_rooms", ghost).wait();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->text, kVazovoNeedsItsOwnPhrase);
  // The flag must be a real boolean. The number 1 is an argument error and is not taken for true.
  std::string flag = R"({"mnemonic":)" + phrase + R"(,"network":"testnet","recoverRotation":1})";
  answer = testing::call(dispatcher, "provision_rooms", flag).wait();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->text,
            "invalid args `recoverRotation` for command `provision_rooms`: expected a boolean, "
            "found a number (at byte 0)");
  // A successful provisioning leaves its profile open, as the loop above checks, so a locked
  // session here means that nothing was provisioned.
  EXPECT_TRUE(managed.app.state<AppState>()->lock()->locked());
}

// The switches, on the runtime: the profile switch answers through its queue's callback.
TEST_F(SessionBindings, SwitchRowsAnswerThroughTheirFunctions) {
  walk({{"lock_for_onboarding", "{}", kNull}});
  // An id shaped like a path out of the profile directory gets the same answer as an unknown
  // profile.
  auto profile = run("switch_profile", R"({"id":"../elsewhere","password":null})");
  EXPECT_FALSE(profile.first);
  EXPECT_EQ(profile.second, "профиль не найден");
  // Only the failure and the presence of some reason are checked here, not the words.
  auto identity = run("switch_identity", R"({"id":"nobody"})");
  EXPECT_FALSE(identity.first);
  EXPECT_FALSE(identity.second.empty());
  walk({{"switch_profile", "{}",
         {false, "invalid args `id` for command `switch_profile`: command switch_profile missing "
                 "required key id"}}});
}

// The fixture's own ending, outside any test: a command's task may hold the application handle
// after the test has its answer. The session's worker reports to the fixture's services, so it
// has to stop with the fixture, not when the last task lets the runtime go.
class SessionOutlivingItsTest : public testing::BindingsFixture {
 public:
  // GoogleTest leaves this pure virtual. Defining it lets a test build the fixture by hand and
  // watch its destructor run, which an ordinary TEST_F cannot do from its own body.
  void TestBody() override {}

  // Creates a profile through its row, which starts the profile's worker, and leaves a task on
  // the runtime that holds the handle until `released`; the worker's stop flag.
  std::shared_ptr<const messenger_app::face::StopFlag> open_and_hold(
      std::shared_future<void> released) {
    // The joined argument text is a temporary. It lives until the end of this whole statement,
    // which is as long as walk() needs the pointer.
    walk({{"create_profile",
           (R"({"mnemonic":)" + phrase_json(2) + R"(,"password":null,"network":"testnet"})")
               .c_str(),
           kNull}});
    // The task takes its own copy of the handle and then blocks, which puts the fixture in the
    // position of ending while somebody else still holds the application.
    app.post([app = app, released] { released.wait(); });
    auto backend = state->lock();
    // The flag is shared, so it can still be read after the fixture and its worker are gone. It is
    // null if the creation started no worker.
    return backend->worker ? backend->worker->stop_flag() : nullptr;
  }
};

// The fixture waits for the tasks still at work before it goes; this one lets the handle go
// only once it sees the worker stopped, so the stop came while the task still held the handle.
TEST(SessionBindingsFixture, StopsTheWorkerWhileATaskStillHoldsTheHandle) {
  // The promise, the flag and the thread are declared outside the block below because they are
  // used while the fixture is being destroyed and after it.
  std::promise<void> release;
  std::shared_ptr<const messenger_app::face::StopFlag> worker_stop;
  std::thread releaser;
  {
    SessionOutlivingItsTest fixture;
    worker_stop = fixture.open_and_hold(release.get_future().share());
    ASSERT_NE(worker_stop, nullptr);
    // Not raised yet, so a raise seen later comes from the fixture's own ending and not from
    // creating the profile.
    EXPECT_FALSE(worker_stop->stop_raised());
    // Started before the block closes, because the destructor then occupies this thread until the
    // held task ends. Someone else has to watch the flag and release the task.
    releaser = std::thread([&] {
      // The limit keeps the test from hanging: if the stop never came, the task would still be
      // released and the fixture could finish its wait.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (!worker_stop->stop_raised() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      // Lets the posted task return and drop its handle, after which the fixture has no task left
      // to wait for.
      release.set_value();
    });
  }
  // The thread has to be joined before its object goes out of scope, as destroying a joinable
  // std::thread ends the program.
  releaser.join();
  EXPECT_TRUE(worker_stop->stop_raised());
}

// Backups and the data wipe: the optional parts passed on only when given, a missing
// password refused before any file is written, the wallet refused by the wipe itself.
TEST_F(SessionBindings, BackupAndWipeRowsAnswerThroughTheirFunctions) {
  ASSERT_TRUE(register_room(app_lib::testing::core_profiles(), keystore, root(), "default",
                            "Основной", "testnet", "private", "")
                  .has_value());
  // Two paths, so that a file made by the accepted call cannot be mistaken for one left by a
  // refused call.
  const std::string only = (root() / "only.tavbak").string();
  const std::string refused = (root() / "refused.tavbak").string();
  // Records this path as chosen in a save dialog, which the command needs before it writes there.
  // The other path is never recorded, and its rows are still refused over the password, so the
  // password is checked first.
  state->picked_files().remember(PickedFiles::Dialog::Save, only);
  // The path is picked and the password long enough, so the closed profile is the only thing left
  // to refuse.
  walk({{"create_backup", (R"({"path":")" + only + R"(","password":"long enough"})").c_str(),
         kLocked}});
  unlock("private");
  // The optional parts given as null are taken as not given, and the backup is made. For the wipe,
  // all four choices must be present: leaving out groups is an error and does not mean false. The
  // wallet choice is accepted only as false.
  walk({
      {"create_backup", (R"({"path":")" + refused + R"("})").c_str(),
       {false, "invalid args `password` for command `create_backup`: command create_backup "
               "missing required key password"}},
      {"create_backup", (R"({"path":")" + refused + R"(","password":"short"})").c_str(),
       {false, std::string(kBackupPasswordTooShort)}},
      {"create_backup",
       (R"({"path":")" + only + R"(","password":"long enough","wallet":null,"media":null})")
           .c_str(),
       kNull},
      {"wipe_data", R"({"messages":true,"contacts":false,"groups":false,"wallet":true})",
       {false, std::string(kWalletCannotBeWiped)}},
      {"wipe_data", R"({"messages":true,"contacts":false,"wallet":false})",
       {false, "invalid args `groups` for command `wipe_data`: command wipe_data missing "
               "required key groups"}},
      {"wipe_data", R"({"messages":true,"contacts":true,"groups":true,"wallet":false,"password":"x"})",
       kNull},
  });
  // The accepted call did write its file, which gives the absence checked on the next line its
  // meaning.
  EXPECT_TRUE(std::filesystem::exists(only));
  EXPECT_FALSE(std::filesystem::exists(refused));
}

// A required argument missing, null or of another type is refused with the argument error, and
// the command function is not called: nothing it would store is stored.
TEST_F(SessionBindings, RequiredArgumentsMissingNullOrMistypedAreRefusedBeforeTheFunction) {
  ASSERT_TRUE(register_room(app_lib::testing::core_profiles(), keystore, root(), "default",
                            "Основной", "testnet", "private", "")
                  .has_value());
  // The profile is open, so a command that got past its arguments would be able to store
  // something, and a refusal cannot be put down to the lock.
  unlock("");
  // Takes the account kind, the switch and the privacy record as stored bytes. A key with no value
  // is compared as well, so creating one would show up just like changing one.
  auto stored = [&] {
    auto& db = *state->lock()->db;
    return std::tuple{messenger_store::get_blob(store_of(db), "account_kind"),
                      messenger_store::get_blob(store_of(db), kGhostReauthKey),
                      messenger_store::get_blob(store_of(db), kPrivacyPrefsKey)};
  };
  const auto before = stored();
  // Builds the argument error in the dispatcher's form: the key, the command, then the reason. The
  // reason is the only part that depends on what was wrong.
  auto refused = [](std::string key, std::string command, std::string reason) {
    return std::pair<bool, std::string>{
        false, "invalid args `" + key + "` for command `" + command + "`: " + reason};
  };
  // An absent key has its own reason, which names the command and the key a second time. A key
  // present with null is instead reported as the wrong type.
  auto missing = [&](std::string key, std::string command) {
    return refused(key, command, "command " + command + " missing required key " + key);
  };
  // The byte offset points into the argument's own value, so a wrong value at the top is at byte
  // 0. Inside {"app_lock":"true"} the brace, the quoted name of 10 characters and the colon fill
  // bytes 0 to 11, so the bad value is at byte 12 and its member is named before the reason.
  walk({
      {"set_account_kind", "{}", missing("kind", "set_account_kind")},
      {"set_account_kind", R"({"kind":null})",
       refused("kind", "set_account_kind", "expected a string, found null (at byte 0)")},
      {"set_account_kind", R"({"kind":["open"]})",
       refused("kind", "set_account_kind", "expected a string, found an array (at byte 0)")},
      {"set_ghost_reauth_on_switch", R"({"enabled":"false"})",
       refused("enabled", "set_ghost_reauth_on_switch",
               "expected a boolean, found a string (at byte 0)")},
      {"set_ghost_reauth_on_switch", R"({"enabled":0})",
       refused("enabled", "set_ghost_reauth_on_switch",
               "expected a boolean, found a number (at byte 0)")},
      {"set_room_registered", R"({"registered":true})", missing("id", "set_room_registered")},
      {"set_room_registered", R"({"id":"default"})", missing("registered", "set_room_registered")},
      {"set_room_registered", R"({"id":"default","registered":"true"})",
       refused("registered", "set_room_registered",
               "expected a boolean, found a string (at byte 0)")},
      {"ios_stage_picked_backup", "{}", missing("picked", "ios_stage_picked_backup")},
      {"create_profile", R"({"mnemonic":"m","mode":"open"})", missing("network", "create_profile")},
      {"create_profile", R"({"mnemonic":"m","password":5,"network":"n"})",
       refused("password", "create_profile", "expected a string, found a number (at byte 0)")},
      {"rename_profile", R"({"id":"default"})", missing("label", "rename_profile")},
      {"rename_profile", R"({"id":null,"label":"x"})",
       refused("id", "rename_profile", "expected a string, found null (at byte 0)")},
      {"delete_profile", "{}", missing("id", "delete_profile")},
      {"unlock", R"({"password":false})",
       refused("password", "unlock", "expected a string, found a boolean (at byte 0)")},
      {"expire_copied_clipboard", "{}", missing("copied", "expire_copied_clipboard")},
      {"set_privacy_prefs", "{}", missing("prefs", "set_privacy_prefs")},
      {"set_privacy_prefs", R"({"prefs":{"app_lock":"true"}})",
       refused("prefs", "set_privacy_prefs",
               "app_lock: expected a boolean, found a string (at byte 12)")},
      {"ios_backup_export_path", R"({"name":7})",
       refused("name", "ios_backup_export_path", "expected a string, found a number (at byte 0)")},
      {"notify", R"({"title":"Tavrin"})", missing("body", "notify")},
      {"notify", R"({"title":null,"body":"x"})",
       refused("title", "notify", "expected a string, found null (at byte 0)")},
      {"restore_profile", R"({"backupPath":"/x.tavbak","network":"testnet"})",
       missing("password", "restore_profile")},
      {"inspect_backup", R"({"backupPath":"/x.tavbak","password":"x"})",
       missing("network", "inspect_backup")},
  });
  // Compared once after the whole table, so a write by any of the commands to one of the three
  // records would be caught here.
  EXPECT_EQ(stored(), before);
  // The room's row lives in the registry and not in the profile's store, so it is checked apart:
  // still there after the refused deletion, still unregistered, and under its first label.
  auto registry = read_registry(app_lib::testing::core_profiles(), keystore, root());
  ASSERT_EQ(registry.profiles.size(), 1u);
  EXPECT_FALSE(registry.profiles[0].registered);
  EXPECT_EQ(registry.profiles[0].label, "Основной");
  // The refused unlock must not have closed the profile that was already open.
  EXPECT_FALSE(state->lock()->locked());
}

}  // namespace
}  // namespace app_lib::commands
