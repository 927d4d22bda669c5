// The chain-first walk's handles as the core hands them out: the audit's words and records as the
// core's own, and a walk the core never planned, which settles nothing and asks nobody.
#include <gtest/gtest.h>

#include "messenger_app/face/core_session.h"
#include "messenger_app/face/testing/profile_store.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_gateway_client/proven_headers.h"

namespace messenger_app::face {
namespace {

namespace gw = messenger_gateway_client::proven_headers;

TEST(ChainWalk, TheAuditReadsAsTheCoresOwn) {
  for (auto state : {gw::CheckpointState::Pending, gw::CheckpointState::Verified,
                     gw::CheckpointState::Rejected}) {
    EXPECT_EQ(name(CheckpointState(uint8_t(state))), gw::display(state));
  }
}

TEST(ChainWalk, AnUnplannedWalkKeepsNothingAndAsksNobody) {
  messenger_app::testing::TempDir dir;
  Profile profile = profile_over(messenger_app::testing::scratch_db(dir));
  FirstContact& first_contact = core_session().first_contact();
  const ChainFirstWalk empty;
  auto kept = first_contact.keep_proven_headers_required(profile, empty);
  ASSERT_FALSE(kept);
  EXPECT_EQ(std::get<FirstContactError>(kept.error().kind),
            FirstContactError::ProvenHeadersNotKept);
  first_contact.keep_proven_headers(profile, empty);
  EXPECT_FALSE(first_contact.checkpoint_audit(empty));
  const ChainFirstAnswer answer = first_contact.walk_chain_first(empty, {});
  EXPECT_EQ(first_contact.settle_chain_first_walk(profile, empty, answer),
            SyncOutcome::RegistryUnreachable);
  EXPECT_FALSE(first_contact.stored_handshake_outcome(profile));
  EXPECT_FALSE(core_session().relays().has_fresh_chain_swarm(profile, 0));
}

}  // namespace
}  // namespace messenger_app::face
