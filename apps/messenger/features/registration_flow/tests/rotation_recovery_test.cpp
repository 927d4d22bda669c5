// The rotation-number walk over a real profile with a scripted chain: the search's answer for
// each shape of taken, revoked and free numbers, the outcome stored and the recovery mark
// settled, and the guard that only acts on a number a finished walk stored.
#include "messenger_app/registration/rotation_recovery.h"

#include <gtest/gtest.h>

#include "messenger_app/registration/identity_root.h"
#include "messenger_app/registration/registration_text.h"
#include "messenger_app/registration/rotation_flags.h"
#include "messenger_app/swarm_routing/testing/relay_lists.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_gateway_client/testing/fake_gateway.h"
#include "messenger_store/kv.h"
#include "registration_fixtures.h"

namespace messenger_app::registration {
namespace {

using messenger_app::testing::kSeed;
using messenger_app::testing::kTransport;
using messenger_app::testing::put;
using messenger_app::testing::scratch_db;
using messenger_app::testing::TempDir;
using Slot = RotationSlot;

// The chain as a list of slots by number, every later number free; each asked number noted.
SlotCheck scripted_chain(std::vector<Slot> slots, std::vector<uint32_t>& asked) {
  return [slots = std::move(slots), &asked](uint32_t n, const RotationKeys&)
             -> base::Result<RotationSlot, RotationRecoveryError> {
    asked.push_back(n);
    return n < slots.size() ? slots[n] : Slot::Free;
  };
}

TEST(RotationSearch, HighestTakenBelowTheFirstFree) {
  struct Case {
    std::vector<Slot> slots;
    base::Result<uint32_t, RotationRecoveryError> found;
  };
  const RotationRecoveryError all_revoked_at_2{RotationRecoveryError::AllKeysRevoked{2}};
  const Case cases[] = {
      {{}, 0u},
      {{Slot::Taken, Slot::Taken}, 1u},
      {{Slot::Taken, Slot::Revoked, Slot::Taken}, 2u},
      {{Slot::Revoked, Slot::Revoked}, base::fail(all_revoked_at_2)},
      {{Slot::Taken, Slot::Revoked}, 0u},
  };
  auto keys = [](uint32_t) -> base::Result<RotationKeys, RotationRecoveryError> {
    return RotationKeys{};
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> asked;
    auto found = search_rotation_index(keys, scripted_chain(c.slots, asked));
    EXPECT_EQ(found.has_value(), c.found.has_value());
    if (found && c.found) {
      EXPECT_EQ(*found, *c.found);
    }
    if (!found && !c.found) {
      EXPECT_EQ(found.error(), c.found.error());
    }
    EXPECT_EQ(asked.size(), c.slots.size() + 1);  // each number once, up to the first free
  }
  // A chain that does not answer ends the search there.
  auto silent = [](uint32_t n, const RotationKeys&) -> base::Result<RotationSlot, RotationRecoveryError> {
    if (n == 1) return base::fail(RotationRecoveryError{RotationRecoveryError::NoChainAnswer{1, "x"}});
    return Slot::Taken;
  };
  EXPECT_EQ(display(search_rotation_index(keys, silent).error()),
            "номер смены ключа не установлен: цепь не ответила о смене 1 (x) — это не «не найдено» и "
            "не смена 0, повторите");
}

class RotationWalk : public ::testing::Test {
 protected:
  RotationWalk() {
    put(db, "identity_seed", kSeed);
    put(db, "reg_compartment_scheme", base::Bytes{4});
    put(db, "reg_root_kdf_mode", base::Bytes{1});
    MUST(mark_rotation_recovery_pending(db));
  }
  TempDir dir;
  messenger_store::EncryptedDb db = scratch_db(dir);
};

TEST_F(RotationWalk, TheOutcomeIsStoredAndTheMarkSettled) {
  DbRotationProfile profile(db);
  std::vector<uint32_t> asked;
  EXPECT_EQ(MUST(recover_rotation_index_with(profile, scripted_chain({Slot::Taken, Slot::Taken,
                                                                      Slot::Revoked},
                                                                     asked))),
            1u);
  EXPECT_EQ(rotation_index(db), 1u);
  EXPECT_FALSE(rotation_recovery_pending(db));
  EXPECT_FALSE(rotation_keys_revoked(db));

  // Every key revoked: the free number is stored, with the note.
  MUST(mark_rotation_recovery_pending(db));
  EXPECT_EQ(MUST(recover_rotation_index_with(profile, scripted_chain({Slot::Revoked, Slot::Revoked},
                                                                     asked))),
            2u);
  EXPECT_TRUE(rotation_keys_revoked(db));
}

TEST_F(RotationWalk, TheGuardActsOnlyOnANumberAFinishedWalkStored) {
  // Pending (mark 1) or never walked: nothing, and no gateway is asked.
  EXPECT_EQ(refuse_a_revoked_number(db, messenger_app::testing::kDown, kTransport), std::nullopt);
  ASSERT_TRUE(messenger_store::delete_blob(db, kRotationRecoveryPendingKey).has_value());
  EXPECT_EQ(refuse_a_revoked_number(db, messenger_app::testing::kDown, kTransport), std::nullopt);

  // Settled: a gateway that cannot be read lets the step go on.
  put(db, kRotationRecoveryPendingKey, base::Bytes{0});
  EXPECT_EQ(refuse_a_revoked_number(db, messenger_app::testing::kDown, kTransport), std::nullopt);
  // One whose index says the number is free lets it go on too, asking only that number.
  messenger_gateway_client::testing::FakeGateway gateway;
  gateway.answer_json("/server/info",
                      messenger_gateway_client::testing::server_info_body(
                          "testnet", swarm_routing::testing::accepted_test_chain().genesis_hex));
  const std::string commitment = hex(MUST(open_commitment_at(db, 0)).commitment);
  gateway.answer_json("/registrations/commitment/" + commitment,
                      R"({"registrations":[],"completeness":{"answer_type":"Unproven/Absence"}})");
  EXPECT_EQ(refuse_a_revoked_number(db, gateway.base(), kTransport), std::nullopt);
  EXPECT_EQ(messenger_store::get_blob(db, kRotationRecoveryPendingKey), base::Bytes{0});
}

}  // namespace
}  // namespace messenger_app::registration
