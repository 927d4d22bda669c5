/*
 * Checks how the invite to a personal relay is stored and when it is due for renewal. Recording
 * writes two entries, a compact JSON enrollment and the bare token, and the renewal check judges
 * from those entries. A variant of the check takes a relay base and reports a renewal only if that
 * base is the configured self-hosted relay.
 */
#include "messenger_app/delivery/personal_relay_invite.h"

#include <gtest/gtest.h>

#include "messenger_app/relay_bootstrap/self_host_relay.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_store/kv.h"

namespace messenger_app::messaging {
namespace {

namespace t = messenger_app::testing;

// The "<absent>" marker keeps a missing entry apart from one that is stored but empty, which a
// plain empty string could not do.
std::string stored_text(messenger_store::EncryptedDb& db, std::string_view key) {
  auto value = messenger_store::get_blob(db, key);
  return value ? std::string(value->begin(), value->end()) : "<absent>";
}

// db_ is built from dir_, so dir_ must be declared first. Members are destroyed in reverse order,
// which lets the database go before its directory.
class PersonalRelayInvite : public ::testing::Test {
 protected:
  t::TempDir dir_;
  messenger_store::EncryptedDb db_ = t::scratch_db(dir_);
};

TEST_F(PersonalRelayInvite, RecordedCompactNormalisedAndStripped) {
  // With nothing recorded there is nothing to renew.
  EXPECT_FALSE(personal_relay_invite_needs_renewal(db_));
  // The base loses its outer whitespace and both trailing slashes, and the token loses its tab and
  // space, before either is written.
  ASSERT_TRUE(
      record_personal_relay_invite(db_, "  https://mine.relay.test// \n", " \tinv-1 ").has_value());
  EXPECT_EQ(stored_text(db_, kPersonalRelayEnrollmentKey),
            R"({"relay_base":"https://mine.relay.test","token":"inv-1"})");
  EXPECT_EQ(stored_text(db_, kPersonalRelayInviteTokenKey), "inv-1");
  EXPECT_FALSE(personal_relay_invite_needs_renewal(db_));

  // A later enrollment replaces both; an empty token is accepted and then needs renewal.
  ASSERT_TRUE(record_personal_relay_invite(db_, "https://other.relay.test", "  ").has_value());
  EXPECT_EQ(stored_text(db_, kPersonalRelayEnrollmentKey),
            R"({"relay_base":"https://other.relay.test","token":""})");
  EXPECT_EQ(stored_text(db_, kPersonalRelayInviteTokenKey), "");
  EXPECT_TRUE(personal_relay_invite_needs_renewal(db_));
}

// An enrollment entry, once present, decides alone: with a blank token in it, renewal is due even
// though the token entry holds "tok". It must parse and hold a non-blank string for both fields.
// Only without an enrollment does the token entry count, and then its mere presence with some
// length means renewal is due.
TEST_F(PersonalRelayInvite, RenewalStates) {
  struct Case {
    std::optional<std::string> enrollment;
    std::optional<std::string> token_entry;
    bool due;
  } cases[] = {
      {std::nullopt, std::nullopt, false},
      {std::nullopt, "tok", true},
      {std::nullopt, "", false},
      {std::nullopt, " ", true},  // the raw length counts
      {R"({"relay_base":"https://r.test","token":"tok"})", std::nullopt, false},
      {R"({"relay_base":"https://r.test","token":" \t"})", "tok", true},
      {R"({"relay_base":"  ","token":"tok"})", std::nullopt, true},
      {R"({"relay_base":5,"token":"tok"})", std::nullopt, true},
      {R"({"relay_base":"https://r.test","token":null})", std::nullopt, true},
      {R"({"relay_base":"https://r.test"})", std::nullopt, true},
      {"not json", std::nullopt, true},
      {"", std::nullopt, true},
  };
  for (const auto& c : cases) {
    // Each row gets its own database, so an entry left out of a row is really absent and not a
    // leftover of the row before.
    t::TempDir dir;
    auto db = t::scratch_db(dir);
    // Written straight to the store, since record_personal_relay_invite produces well-formed
    // entries and could not set up the broken ones.
    if (c.enrollment)
      t::put(db, kPersonalRelayEnrollmentKey, base::as_bytes(std::string_view(*c.enrollment)));
    if (c.token_entry)
      t::put(db, kPersonalRelayInviteTokenKey, base::as_bytes(std::string_view(*c.token_entry)));
    EXPECT_EQ(personal_relay_invite_needs_renewal(db), c.due)
        << c.enrollment.value_or("-") << " / " << c.token_entry.value_or("-");
  }
}

TEST_F(PersonalRelayInvite, RenewalMattersOnlyForTheSelfHostedRelay) {
  // The first three are spellings of one relay that differ in whitespace and trailing slashes; the
  // fourth is another relay.
  const char* bases[] = {"https://mine.relay.test", " https://mine.relay.test/ ",
                         "https://mine.relay.test//", "https://other.relay.test"};
  ASSERT_TRUE(record_personal_relay_invite(db_, "https://mine.relay.test", "tok").has_value());
  ASSERT_TRUE(relay_bootstrap::set_self_host_relay(db_, "https://mine.relay.test/").has_value());
  // The token is usable here, so no base is due, not even the self-hosted one.
  for (const char* base : bases) EXPECT_FALSE(personal_relay_invite_needs_renewal_at(db_, base));

  ASSERT_TRUE(record_personal_relay_invite(db_, "https://mine.relay.test", "").has_value());
  // Now the invite itself needs renewal, and the three spellings of the self-hosted relay report
  // it. The expected value is computed from the text: true unless the base contains "other".
  for (const char* base : bases)
    EXPECT_EQ(personal_relay_invite_needs_renewal_at(db_, base),
              std::string_view(base).find("other") == std::string_view::npos)
        << base;

  ASSERT_TRUE(relay_bootstrap::set_self_host_relay(db_, "").has_value());
  // The stored invite is the same as in the loop above; what changed is the self-hosted relay
  // setting, and no base reports a renewal any more.
  for (const char* base : bases) EXPECT_FALSE(personal_relay_invite_needs_renewal_at(db_, base));
}

TEST_F(PersonalRelayInvite, FailedWriteIsStore) {
  // The predicate returns true each time it is asked, so database operations are cancelled and the
  // write cannot succeed. The caller must see that as a Store error.
  ASSERT_TRUE(db_.cancel_operations_when([] { return true; }).has_value());
  EXPECT_EQ(record_personal_relay_invite(db_, "https://r.test", "tok").error(),
            MessagingError(MessagingError::Kind::Store));
}

}  // namespace
}  // namespace messenger_app::messaging
