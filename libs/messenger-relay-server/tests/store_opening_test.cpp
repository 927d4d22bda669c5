/*
 * Checks how the relay turns environment variables or a RelayConfig into an open store, and which
 * settings make it refuse. A test sets variables through an EnvGuard, then calls
 * open_store_from_env or open_store_from_config. Success gives the store, its descriptor cache and
 * whether an admin token is held. Failure is a variant: RelayStartupError for settings turned
 * down, RelayStoreError for a file that could not be opened. The key, lifetime and clock rules are
 * also called directly. The environment belongs to the whole process, so a variable must be set
 * before the call that reads it and cleared before a later step that must not see it.
 */
#include "messenger_relay_server/store_opening.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "messenger_relay_server/testing/env_guard.h"

namespace messenger_relay_server {
namespace {

using Kind = RelayStartupError::Kind;

// Gives a test its own directory under the system's temporary one. The process id and the test's
// name are both in the path, so tests running at once in separate processes do not share files.
class RelayServerStoreOpening : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("relay-open-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that was killed never reached TearDown, and process ids come round again, so whatever
    // lies at this path is cleared before the directory is made.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string file(const std::string& name, const std::string& contents) {
    auto path = (dir_ / name).string();
    // The stream is a temporary, destroyed at the end of this statement, so the contents are
    // flushed and the file closed before the caller gets the path.
    std::ofstream(path) << contents;
    return path;
  }
  // Only names the path. Nothing exists there until a store is opened on it, which the refusal
  // checks rely on.
  std::string db() const { return (dir_ / "relay.sqlite").string(); }

  EnvGuard env_;
  std::filesystem::path dir_;
};

// Exactly the shortest length accepted without the weak-key switch: the table below refuses 31
// bytes and opens with 32.
const std::string kKey32(32, 'k');
// The caps a persistent store asks for, all above zero, so that a test can meet the cap check and
// fail, or pass, on something else.
const std::map<std::string, std::string> kCaps = {{"TAVRIN_RELAY_MAX_DB_BYTES", "1000000000"},
                                                  {"TAVRIN_RELAY_MAX_PENDING_ENVELOPES", "10"},
                                                  {"TAVRIN_RELAY_MAX_MAILBOXES", "10"}};

// Pins which refusal wins when several apply. A row satisfies the checks that come before the one
// it names and may break later ones: a persistent path with neither key nor caps is refused for
// the key, and an unknown mode comes before both.
TEST_F(RelayServerStoreOpening, EnvironmentRefusalsInOrder) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> vars;  // "DB" stands for this test's database path
    // Empty means that the store must open; the detail is then not looked at.
    std::optional<Kind> refusal;
    std::string detail;
  };
  // Takes the row's variables by value and adds the caps. Inserting into a map leaves existing
  // entries alone, so a cap given by the row itself would win over the one in kCaps.
  auto with_caps = [](std::map<std::string, std::string> vars) {
    vars.insert(kCaps.begin(), kCaps.end());
    return vars;
  };
  // The cap rows walk through the checks: a database cap of 0 is refused as missing, while 9
  // passes and moves the refusal on to the pending cap. Details carry values trimmed, so " 50GiB "
  // is reported as 50GiB. The last row's key is two 2-byte characters and 28 single-byte ones: 30
  // characters but 32 bytes, so it opens only because bytes are counted.
  const Case cases[] = {
      {"in memory, short key, no caps", {{"TAVRIN_RELAY_DB_KEY", "short"}}, std::nullopt, ""},
      {"persistent without key or caps",
       {{"TAVRIN_RELAY_DB", "DB"}},
       Kind::PlaintextPersistentDb,
       ""},
      {"31-byte key",
       {{"TAVRIN_RELAY_DB", "DB"}, {"TAVRIN_RELAY_DB_KEY", std::string(31, 'k')}},
       Kind::WeakDbKey,
       ""},
      {"key but no caps",
       {{"TAVRIN_RELAY_DB", "DB"}, {"TAVRIN_RELAY_DB_KEY", kKey32}},
       Kind::MissingStorageCap,
       "TAVRIN_RELAY_MAX_DB_BYTES"},
      {"db cap of 0",
       {{"TAVRIN_RELAY_DB", "DB"},
        {"TAVRIN_RELAY_DB_KEY", kKey32},
        {"TAVRIN_RELAY_MAX_DB_BYTES", "0"}},
       Kind::MissingStorageCap,
       "TAVRIN_RELAY_MAX_DB_BYTES"},
      {"pending cap missing",
       {{"TAVRIN_RELAY_DB", "DB"},
        {"TAVRIN_RELAY_DB_KEY", kKey32},
        {"TAVRIN_RELAY_MAX_DB_BYTES", "9"}},
       Kind::MissingStorageCap,
       "TAVRIN_RELAY_MAX_PENDING_ENVELOPES"},
      {"unknown mode before anything else",
       {{"TAVRIN_RELAY_DB", "DB"}, {"TAVRIN_RELAY_MODE", "open"}},
       Kind::UnrecognizedAdmissionMode,
       ""},
      // As an operator writes a size: refused with what it reads, not taken for no cap.
      {"db cap with a unit",
       {{"TAVRIN_RELAY_DB", "DB"},
        {"TAVRIN_RELAY_DB_KEY", kKey32},
        {"TAVRIN_RELAY_MAX_DB_BYTES", " 50GiB "}},
       Kind::UnreadableStorageCap,
       "TAVRIN_RELAY_MAX_DB_BYTES=50GiB"},
      {"pending cap with a unit after a good one",
       {{"TAVRIN_RELAY_DB", "DB"},
        {"TAVRIN_RELAY_DB_KEY", kKey32},
        {"TAVRIN_RELAY_MAX_DB_BYTES", "9"},
        {"TAVRIN_RELAY_MAX_PENDING_ENVELOPES", "10k"}},
       Kind::UnreadableStorageCap,
       "TAVRIN_RELAY_MAX_PENDING_ENVELOPES=10k"},
      // Caps are not required of a store in memory: one that does not read counts as none.
      {"mailbox cap with a unit, in memory",
       {{"TAVRIN_RELAY_MAX_MAILBOXES", "20k"}},
       std::nullopt,
       ""},
      {"blank caps count as unset",
       {{"TAVRIN_RELAY_DB", "DB"},
        {"TAVRIN_RELAY_DB_KEY", kKey32},
        {"TAVRIN_RELAY_MAX_DB_BYTES", " "}},
       Kind::MissingStorageCap,
       "TAVRIN_RELAY_MAX_DB_BYTES"},
      {"abandoned ttl under a day",
       {{"TAVRIN_RELAY_ABANDONED_MAILBOX_TTL_SECS", "86399"}},
       Kind::BadAbandonedMailboxTtl,
       "86399"},
      {"abandoned ttl letters",
       {{"TAVRIN_RELAY_ABANDONED_MAILBOX_TTL_SECS", " soon "}},
       Kind::BadAbandonedMailboxTtl,
       "soon"},
      {"unreadable key file",
       {{"TAVRIN_RELAY_DB_KEY_FILE", "/nonexistent/relay.key"}},
       Kind::UnreadableDbKeyFile,
       "/nonexistent/relay.key: No such file or directory"},
      {"all set", with_caps({{"TAVRIN_RELAY_DB", "DB"}, {"TAVRIN_RELAY_DB_KEY", kKey32}}),
       std::nullopt, ""},
      {"weak key allowed",
       with_caps({{"TAVRIN_RELAY_DB", "DB"},
                  {"TAVRIN_RELAY_DB_KEY", "short"},
                  {"TAVRIN_RELAY_ALLOW_WEAK_DB_KEY", "1"}}),
       std::nullopt, ""},
      {"plaintext and unbounded allowed",
       {{"TAVRIN_RELAY_DB", "DB"},
        {"TAVRIN_RELAY_ALLOW_PLAINTEXT_DB", "true"},
        {"TAVRIN_RELAY_ALLOW_UNBOUNDED_DB", "TRUE"}},
       std::nullopt,
       ""},
      {"32 multi-byte characters count as bytes",
       with_caps({{"TAVRIN_RELAY_DB", "DB"},
                  {"TAVRIN_RELAY_DB_KEY", "\xd0\xba\xd0\xbb" + std::string(28, 'x')}}),
       std::nullopt, ""},
  };
  for (const auto& c : cases) {
    // Rows list just the variables they set, so those of the row before must be gone: the mode
    // "open" left in place would change the refusal of the rows after it.
    EnvGuard env;
    // An earlier row may have created these files under another key, such as "short". Left there,
    // they would fail to open under this row's key, and the check that a refusal created no file
    // would find the old one.
    std::filesystem::remove(db());
    std::filesystem::remove(db() + std::string(kDescriptorCacheSuffix));
    // Only a value that is exactly "DB" is replaced by the path; others are set as written.
    for (const auto& [name, value] : c.vars) env.set(name.c_str(), value == "DB" ? db() : value);
    auto opened = open_store_from_env();
    if (!c.refusal) {
      EXPECT_TRUE(opened.has_value()) << c.what;
      continue;
    }
    // Stops the test rather than going on, because there is no error to read once the store has
    // opened.
    ASSERT_FALSE(opened.has_value()) << c.what;
    // get_if gives null when the error is the variant's other type, so a refusal that came from
    // the store instead of the settings fails with the row's name and does not throw.
    const auto* refusal = std::get_if<RelayStartupError>(&opened.error());
    ASSERT_NE(refusal, nullptr) << c.what;
    EXPECT_EQ(refusal->kind, *c.refusal) << c.what;
    EXPECT_EQ(refusal->detail, c.detail) << c.what;
    EXPECT_FALSE(std::filesystem::exists(db())) << c.what << ": nothing opened before refusing";
  }
}

// rfind(text, 0) can match only at position 0, so comparing it with 0 asks whether the message
// starts with that text. The advice that follows may be reworded without breaking these checks.
TEST_F(RelayServerStoreOpening, RefusalTexts) {
  EXPECT_EQ(
      display(RelayStartupError{Kind::MissingStorageCap, "TAVRIN_RELAY_MAX_MAILBOXES"})
          .rfind("persistent relay DB requires TAVRIN_RELAY_MAX_MAILBOXES>0 (fail-closed).", 0),
      0u);
  EXPECT_EQ(
      display(RelayStartupError{Kind::UnreadableStorageCap, "TAVRIN_RELAY_MAX_DB_BYTES=50GiB"})
          .rfind("refusing to start: TAVRIN_RELAY_MAX_DB_BYTES=50GiB is not a decimal number.", 0),
      0u);
  EXPECT_NE(display(RelayStartupError{Kind::WeakDbKey, ""}).find("Supply at least 32 bytes"),
            std::string::npos);
  EXPECT_EQ(display(RelayStartupError{Kind::BadAbandonedMailboxTtl, "5"})
                .rfind("TAVRIN_RELAY_ABANDONED_MAILBOX_TTL_SECS=5 — неприменимо.", 0),
            0u);
}

// The file holds 2 + 32 + 1 = 35 bytes and yields a key of 32, while the variable keeps its
// newline and yields 33. A store opens only under the key it was made with, so changing either
// rule would shut operators out of existing stores.
TEST_F(RelayServerStoreOpening, KeyFileIsTrimmedAndTheVariableIsNot) {
  env_.set("TAVRIN_RELAY_DB_KEY_FILE", file("key", "  " + kKey32 + "\n"));
  auto from_file = relay_db_key();
  ASSERT_TRUE(from_file.has_value());
  ASSERT_TRUE(from_file->has_value());
  EXPECT_EQ((*from_file)->size(), 32u);

  // The file variable is still set, so the 33 bytes also show that the key given directly wins
  // over the key file. That is why it has to be unset before the file cases below.
  env_.set("TAVRIN_RELAY_DB_KEY", kKey32 + "\n");
  auto from_var = relay_db_key();
  ASSERT_TRUE(from_var.has_value() && from_var->has_value());
  EXPECT_EQ((*from_var)->size(), 33u);

  // A key file with nothing in it lost the store's key: the refusal names the file and offers
  // no way to open the store without a key, whatever the other settings.
  env_.unset("TAVRIN_RELAY_DB_KEY");
  const std::string blank_path = file("db.key", " \n");
  env_.set("TAVRIN_RELAY_DB_KEY_FILE", blank_path);
  env_.set("TAVRIN_RELAY_ALLOW_PLAINTEXT_DB", "1");
  auto blank = relay_db_key();
  ASSERT_FALSE(blank.has_value());
  EXPECT_EQ(blank.error().kind, Kind::EmptyDbKeyFile);
  EXPECT_EQ(blank.error().detail, blank_path);
  const std::string told = display(blank.error());
  EXPECT_EQ(told.rfind("refusing to start: the at-rest key file " + blank_path +
                           " (TAVRIN_RELAY_DB_KEY_FILE) is empty.",
                       0),
            0u)
      << told;
  EXPECT_EQ(told.find("PLAINTEXT"), std::string::npos) << told;
  // The space at the end of the searched text matters: the message does name
  // TAVRIN_RELAY_DB_KEY_FILE, and without the space that name would match too.
  EXPECT_EQ(told.find("TAVRIN_RELAY_DB_KEY "), std::string::npos) << told;
  env_.unset("TAVRIN_RELAY_ALLOW_PLAINTEXT_DB");

  // On Linux a directory can be opened for reading but the read fails. That must be told apart
  // from a file with nothing in it, which has a refusal of its own.
  env_.set("TAVRIN_RELAY_DB_KEY_FILE", dir_.string());
  auto directory = relay_db_key();
  ASSERT_FALSE(directory.has_value());
  EXPECT_EQ(directory.error().kind, Kind::UnreadableDbKeyFile);
}

// A usable TAVRIN_RELAY_TTL wins over the defaults, which are 14 days, 7 days when official, and 1
// day when official and limited. A value that is not usable falls back to the default instead of
// being refused: 0, a leading space, or more than 31536000 seconds (365 days). So 31536001 on an
// official relay gives 604800.
TEST_F(RelayServerStoreOpening, MessageLifetime) {
  struct Case {
    const char* ttl;  // nullptr: unset
    bool official;
    bool limited;
    uint64_t secs;
  };
  const Case cases[] = {{nullptr, false, false, 1209600}, {nullptr, true, false, 604800},
                        {nullptr, true, true, 86400},     {"3600", true, true, 3600},
                        {"+3600", false, false, 3600},    {" 3600", false, false, 1209600},
                        {"0", false, false, 1209600},     {"31536000", false, false, 31536000},
                        {"31536001", true, false, 604800}};
  for (const auto& c : cases) {
    if (c.ttl) {
      env_.set("TAVRIN_RELAY_TTL", c.ttl);
    } else {
      // The rows share the fixture's guard, so a row without a value has to clear what another row
      // set, whatever their order.
      env_.unset("TAVRIN_RELAY_TTL");
    }
    EXPECT_EQ(relay_message_ttl_secs(c.official, c.limited), c.secs) << (c.ttl ? c.ttl : "unset");
  }
}

// Follows the variables through to the limits of the opened store. No database path is set, so the
// store is in memory and needs neither key nor caps.
TEST_F(RelayServerStoreOpening, EnvironmentLimitsReachTheStore) {
  env_.set("TAVRIN_RELAY_MSG_LIMIT", "5");
  env_.set("TAVRIN_RELAY_OFFICIAL", "1");
  // Surrounding spaces and letter case do not matter for the mode; this must be read as
  // InviteOnly.
  env_.set("TAVRIN_RELAY_MODE", " Invite_Only ");
  env_.set("TAVRIN_RELAY_MAX_MAILBOXES", "+12");
  // Zero is accepted although 86399 is refused as less than a day.
  env_.set("TAVRIN_RELAY_ABANDONED_MAILBOX_TTL_SECS", "0");
  auto opened = open_store_from_env();
  ASSERT_TRUE(opened.has_value());
  const auto& limits = opened->store.limits();
  // One day, because the relay is official and invite-only and no TAVRIN_RELAY_TTL is set: the
  // same result as the official and limited row of MessageLifetime.
  EXPECT_EQ(limits.message_ttl_secs, 86400u);
  EXPECT_EQ(limits.max_msgs_per_sender_window, 5u);
  EXPECT_EQ(limits.max_mailboxes, 12u);
  // An unset cap reaches the store as 0, which only a store in memory, or one explicitly allowed
  // to be unbounded, may have.
  EXPECT_EQ(limits.max_db_bytes, 0u);
  EXPECT_EQ(limits.abandoned_mailbox_ttl_secs, 0u);
  EXPECT_EQ(limits.max_envelope_bytes, 65536u);
  EXPECT_EQ(opened->store.mode(), RelayMode::InviteOnly);
  EXPECT_FALSE(opened->admin_token_held);

  // The value 0 comes back with a note for the operator. A blank value counts as unset and gives
  // 30 days, and +86400, exactly one day, is the lowest nonzero value shown to pass.
  auto note = resolve_abandoned_mailbox_ttl_secs("0");
  ASSERT_TRUE(note.has_value() && note->note.has_value());
  EXPECT_EQ(note->note->rfind("TAVRIN_RELAY_ABANDONED_MAILBOX_TTL_SECS=0 — уборка", 0), 0u);
  EXPECT_EQ(resolve_abandoned_mailbox_ttl_secs("  ")->secs, 2592000u);
  EXPECT_EQ(resolve_abandoned_mailbox_ttl_secs("+86400")->secs, 86400u);
}

// Opening from the environment takes the admin token as soon as it is set. Opening from a
// configuration ignores the same variable unless admin_enabled is on, so a token left in the
// environment does not by itself enable administration.
TEST_F(RelayServerStoreOpening, AdminTokenFollowsTheSource) {
  env_.set("TAVRIN_RELAY_ADMIN_TOKEN", "operator-secret");
  auto from_env = open_store_from_env();
  ASSERT_TRUE(from_env.has_value());
  EXPECT_TRUE(from_env->admin_token_held);
  EXPECT_TRUE(from_env->store.check_admin_token(base::as_bytes("operator-secret")));

  RelayConfig config;
  auto ignored = open_store_from_config(config);
  ASSERT_TRUE(ignored.has_value());
  EXPECT_FALSE(ignored->admin_token_held);
  EXPECT_FALSE(ignored->store.check_admin_token(base::as_bytes("operator-secret")));

  config.admin_enabled = true;
  auto enabled = open_store_from_config(config);
  ASSERT_TRUE(enabled.has_value());
  EXPECT_TRUE(enabled->admin_token_held);
}

// Carries one configuration through several openings, each step changing what the one before
// turned on. An empty mode is refused here, whereas a mode variable that is not set is accepted
// when opening from the environment.
TEST_F(RelayServerStoreOpening, ConfigurationRules) {
  RelayConfig config;
  config.mode = "";
  auto no_mode = open_store_from_config(config);
  ASSERT_FALSE(no_mode.has_value());
  EXPECT_EQ(std::get<RelayStartupError>(no_mode.error()).kind, Kind::UnrecognizedAdmissionMode);

  config.mode = "public";
  config.db_path = db();
  // Only this cap is zeroed. The others keep the defaults of RelayConfig, which must be above
  // zero, since the store opens below once this one is set to 5.
  config.max_pending_envelopes = 0;
  // The key is not part of the configuration: it comes from the environment on this path as well.
  env_.set("TAVRIN_RELAY_DB_KEY", kKey32);
  auto no_cap = open_store_from_config(config);
  ASSERT_FALSE(no_cap.has_value());
  EXPECT_EQ(std::get<RelayStartupError>(no_cap.error()).detail,
            "TAVRIN_RELAY_MAX_PENDING_ENVELOPES");

  config.max_pending_envelopes = 5;
  config.message_ttl_secs = 600;
  auto opened = open_store_from_config(config);
  ASSERT_TRUE(opened.has_value());
  EXPECT_TRUE(opened->store.at_rest_encrypted());
  EXPECT_EQ(opened->store.limits().message_ttl_secs, 600u);

  // An empty path means a store in memory. It does not count as encrypted even though the key is
  // still set.
  config.db_path = "";
  auto in_memory = open_store_from_config(config);
  ASSERT_TRUE(in_memory.has_value());
  EXPECT_FALSE(in_memory->store.at_rest_encrypted());
}

// A store that cannot be made where db_path points (its directory missing, or not writable by
// the relay's user) is named in the refusal with what it needs, rather than SQLite's bare
// "unable to open database file".
TEST_F(RelayServerStoreOpening, AStoreThatCannotBeMadeIsNamed) {
  // With the key set here and the caps at their defaults, the settings pass, so the missing
  // directory is the one thing left to fail.
  env_.set("TAVRIN_RELAY_DB_KEY", kKey32);
  RelayConfig config;
  config.db_path = (dir_ / "no-such-directory" / "relay.sqlite").string();
  auto refused = open_store_from_config(config);
  ASSERT_FALSE(refused.has_value());
  ASSERT_TRUE(std::holds_alternative<RelayStoreError>(refused.error()));
  const std::string said =
      messenger_relay_store::display(std::get<RelayStoreError>(refused.error()));
  EXPECT_NE(said.find(*config.db_path + " (its directory must exist and be writable"),
            std::string::npos)
      << said;
}

// The first opening creates the file under one key and closes it at the end of its statement. The
// second key is also 32 bytes long, so it passes the length check and fails only against the file
// itself, hence a RelayStoreError and not a startup refusal.
TEST_F(RelayServerStoreOpening, WrongKeyForAnExistingFileIsAStoreError) {
  for (const auto& [name, value] : kCaps) env_.set(name.c_str(), value);
  env_.set("TAVRIN_RELAY_DB", db());
  env_.set("TAVRIN_RELAY_DB_KEY", kKey32);
  ASSERT_TRUE(open_store_from_env().has_value());
  env_.set("TAVRIN_RELAY_DB_KEY", std::string(32, 'w'));
  auto reopened = open_store_from_env();
  ASSERT_FALSE(reopened.has_value());
  EXPECT_TRUE(std::holds_alternative<RelayStoreError>(reopened.error()));
}

// The roster peers' descriptor cache is a file of its own beside the store's, opened under the
// same key and refused as the store's file is when it does not read: left exactly as it was.
TEST_F(RelayServerStoreOpening, TheDescriptorCacheIsAFileOfItsOwnKeyedAndCheckedAsTheStore) {
  for (const auto& [name, value] : kCaps) env_.set(name.c_str(), value);
  env_.set("TAVRIN_RELAY_DB", db());
  env_.set("TAVRIN_RELAY_DB_KEY", kKey32);
  const std::string cache = db() + std::string(kDescriptorCacheSuffix);
  const messenger_relay_store::PeerDescriptorRow row{base::Bytes(32, 7), 3, 900, "{}"};
  {
    // The block closes both files before the next opening, so the row read back below comes from
    // disk and not from a connection still open.
    auto opened = open_store_from_env();
    ASSERT_TRUE(opened.has_value());
    EXPECT_TRUE(opened->descriptor_cache.at_rest_encrypted());
    ASSERT_TRUE(opened->descriptor_cache.write_peer_descriptors({.rows = {row}}).has_value());
  }
  {
    auto reopened = open_store_from_env();
    ASSERT_TRUE(reopened.has_value());
    EXPECT_EQ(reopened->descriptor_cache.peer_descriptors().value(), std::vector{row});
    // The row went to the cache's file alone; the store's own table of descriptors stays empty.
    EXPECT_TRUE(reopened->store.peer_descriptors()->empty());
  }
  env_.set("TAVRIN_RELAY_DB_KEY", std::string(32, 'w'));
  // Opens the cache directly. Through open_store_from_env the store's own file would refuse this
  // key as well, and the failure would say nothing about the cache.
  EXPECT_FALSE(messenger_relay_store::RelayStore::open(cache, {},
                                                       messenger_relay_store::RelayMode::Public,
                                                       base::as_bytes(std::string(32, 'w')))
                   .has_value());

  // Back to the right key, so that the damage made below is the only reason left to refuse.
  env_.set("TAVRIN_RELAY_DB_KEY", kKey32);
  std::string bytes;
  {
    std::ifstream in(cache, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  // Makes sure that the bytes changed below exist and that more of the file follows them.
  ASSERT_GT(bytes.size(), 8192u);
  std::string damaged = bytes;
  // Inverts 64 bytes, 4096 to 4159. Inverting guarantees that each of them differs from what was
  // written, and the start of the file stays as it was.
  for (size_t i = 4096; i < 4160; ++i) damaged[i] = char(~damaged[i]);
  std::ofstream(cache, std::ios::binary | std::ios::trunc) << damaged;
  auto refused = open_store_from_env();
  ASSERT_FALSE(refused.has_value());
  ASSERT_TRUE(std::holds_alternative<RelayStoreError>(refused.error()));
  const std::string said =
      messenger_relay_store::display(std::get<RelayStoreError>(refused.error()));
  EXPECT_NE(said.find(cache + " (the roster descriptor cache"), std::string::npos) << said;
  std::ifstream after(cache, std::ios::binary);
  // Compared with the damaged bytes, not the original ones: a refusal must not repair, truncate or
  // recreate the file.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(after), {}), damaged);
}

// The clock at start-up against the newest write the store recorded (T): up to five minutes
// before it and up to the shortest life the store grants after it are taken as they read; a
// clock further behind is refused, one further ahead is counted past from T; the operator's
// setting takes either as it reads, with the warning to print.
TEST_F(RelayServerStoreOpening, TheClockIsJudgedAgainstTheStoresNewestWrite) {
  // kT is 2027-01-15 08:00 UTC and kLife is 1209600 seconds. The rows sit on both sides of the
  // limits: 300 seconds behind is trusted and 360 refused; kLife ahead is trusted and one second
  // more is counted.
  constexpr int64_t kT = 1800000000, kDay = 86400, kLife = 14 * kDay;
  // Trusted carries no warning. Counted warns and gives the time to count from, Taken warns and
  // uses the clock as it reads, and Refused is an error.
  enum Outcome { Trusted, Counted, Taken, Refused };
  struct Case {
    const char* what;
    // Empty when the store has recorded no write yet. There is nothing to compare with, so even a
    // clock 400 days off is trusted.
    std::optional<int64_t> newest;
    int64_t now;
    bool setting;
    Outcome outcome;
  } cases[] = {
      {"no record yet", std::nullopt, kT - 400 * kDay, false, Trusted},
      {"the same minute", kT, kT + 30, false, Trusted},
      {"five minutes behind", kT, kT - 300, false, Trusted},
      {"six minutes behind", kT, kT - 360, false, Refused},
      {"400 days behind", kT, kT - 400 * kDay, false, Refused},
      {"the shortest life later", kT, kT + kLife, false, Trusted},
      {"a second more", kT, kT + kLife + 1, false, Counted},
      {"29 days ahead", kT, kT + 29 * kDay, false, Counted},
      {"100 days ahead", kT, kT + 100 * kDay, false, Counted},
      {"100 days ahead, taken", kT, kT + 100 * kDay, true, Taken},
      {"400 days behind, taken", kT, kT - 400 * kDay, true, Taken},
      {"in step, with the setting", kT, kT + 60, true, Trusted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Set just for this one call and cleared right after it, since the rows share the guard and
    // the setting would turn later Refused or Counted rows into Taken.
    if (c.setting) env_.set(kAllowClockJumpVar, "1");
    auto judged = judge_clock(c.newest, c.now, kLife);
    env_.unset(kAllowClockJumpVar);
    if (c.outcome == Refused) {
      ASSERT_FALSE(judged.has_value());
      EXPECT_EQ(judged.error().kind, Kind::ClockBehindStore);
      continue;
    }
    ASSERT_TRUE(judged.has_value());
    EXPECT_EQ(judged->warning.has_value(), c.outcome == Counted || c.outcome == Taken);
    // Must equal the newest write for Counted and be empty for the other outcomes.
    EXPECT_EQ(judged->counted_from, c.outcome == Counted ? c.newest : std::nullopt);
    EXPECT_EQ(judged->taken_as_it_reads, c.outcome == Taken);
  }
  // If there were no warning, value_or gives an empty string, in which the search finds nothing,
  // so the check fails instead of reading an empty optional.
  EXPECT_EQ(judge_clock(kT, kT + 29 * kDay, kLife)->warning.value_or("").rfind(
                "the system clock reads 2027-02-13 08:00 UTC, 29 days 0 h 0 min after the newest "
                "write this store recorded (2027-01-15 08:00 UTC), more than the shortest life it "
                "grants (14 days 0 h 0 min). Until the clock is confirmed, expiry goes by",
                0),
            0u);
  // Envelopes, attachments and swept mailboxes: the shortest of their lives.
  RelayStoreLimits limits;
  limits.message_ttl_secs = 1209600;
  limits.attachment_ttl_secs = 604800;
  // A lifetime of 0 must be left out of the minimum. Counted, it would make the result 0; left
  // out, the result is the smaller of 1209600 and 604800.
  limits.abandoned_mailbox_ttl_secs = 0;
  EXPECT_EQ(shortest_life(limits), 604800);
  limits.message_ttl_secs = 600;
  EXPECT_EQ(shortest_life(limits), 600);
  // The detail starts at the clock's reading; display puts the "refusing to start" opening before
  // it, as the check below shows.
  EXPECT_EQ(judge_clock(kT, kT - 400 * kDay, kLife).error().detail,
            "2025-12-11 08:00 UTC, 400 days 0 h 0 min before the newest write this store "
            "recorded (2027-01-15 08:00 UTC)");
  const std::string behind =
      display(RelayStartupError{Kind::ClockBehindStore,
                                "2026-01-01 00:00 UTC, 400 days 0 h 0 min before the newest write "
                                "this store recorded (2027-02-05 00:00 UTC)"});
  EXPECT_EQ(behind.rfind("refusing to start: the system clock reads 2026-01-01 00:00 UTC, 400 "
                         "days 0 h 0 min before the newest write",
                         0),
            0u);
  // The refusal has to name the setting that lets an operator start anyway once the clock is known
  // to be right.
  EXPECT_NE(behind.find("TAVRIN_RELAY_ALLOW_CLOCK_JUMP=1"), std::string::npos);
}

}  // namespace
}  // namespace messenger_relay_server
