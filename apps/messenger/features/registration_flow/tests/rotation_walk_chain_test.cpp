// The rotation-number walk and the revoked-number guard on a real profile, against a loopback
// chain gateway that lists records under commitments and proves their transactions: what one
// number's records make of it, the search over the numbers, what a walk stores, and when the
// guard refuses a paying step.
#include <gtest/gtest.h>

#include <map>

#include "base/encoding.h"
#include "messenger_app/first_contact/gateway_pins.h"
#include "messenger_app/registration/identity_root.h"
#include "messenger_app/registration/rotation_flags.h"
#include "messenger_app/registration/rotation_recovery.h"
#include "messenger_app/registration/rotation_state.h"
#include "messenger_app/swarm_routing/testing/relay_lists.h"
#include "messenger_gateway_client/testing/fake_gateway.h"
#include "messenger_gateway_client/testing/record_chain.h"
#include "messenger_registration/record.h"
#include "messenger_store/account_keys.h"
#include "messenger_store/kv.h"
#include "registration_fixtures.h"

// Its own namespace: the test program is compiled in batches whose files share file-local names.
namespace messenger_app::registration::rotation_walk {
namespace {

using messenger_app::testing::kDown;
using messenger_app::testing::kSeed;
using messenger_app::testing::kTransport;
using messenger_app::testing::put;
using messenger_gateway_client::testing::RecordChain;
using messenger_registration::record::OnchainRecord;
using Error = RotationRecoveryError;
using Where = RecordChain::Where;
using Walked = base::Result<uint32_t, Error>;

// The number a walk stored, or its error's text.
std::string outcome(const Walked& walked) {
  return walked ? std::to_string(*walked) : display(walked.error());
}

// A profile of the root-derivation scheme, whose identity at every number can be derived.
class RotationWalkOnChain : public ::testing::Test {
 protected:
  RotationWalkOnChain() {
    put(db, "identity_seed", kSeed);
    put(db, "reg_compartment_scheme", base::Bytes{4});
    put(db, "reg_root_kdf_mode", base::Bytes{1});
    // The test process's accepted chain, which the first call installs.
    chain.answer("/server/info",
                 {.body = messenger_gateway_client::testing::server_info_body(
                      "testnet", swarm_routing::testing::accepted_test_chain().genesis_hex)});
  }

  OpenCommitment at(uint32_t n) { return MUST(open_commitment_at(db, n)); }
  std::string commitment_hex(uint32_t n) { return base::to_hex(at(n).commitment); }

  // The chain's records of number n.
  std::string registered(uint32_t n, Where where = Where::Block) {
    OnchainRecord record{OnchainRecord::Open{.commitment = at(n).commitment}};
    return chain.put_record(commitment_hex(n),
                     base::to_hex(messenger_registration::record::op_return_script(record.encode())),
                     where);
  }
  // The tombstone of number n's commitment, signed by the identity at `signer`.
  void tombstoned(uint32_t n, uint32_t signer) {
    chain.put_record(commitment_hex(n),
                     MUST(signed_tombstone_op_return_hex(db, at(n).commitment, signer)));
  }
  // What a rotation from n to n + 1 leaves on the chain.
  void rotated(uint32_t n) {
    tombstoned(n, n);
    registered(n + 1);
  }

  base::Result<RotationSlot, Error> slot(uint32_t n, std::string_view base = {}) {
    auto client = MUST(messenger_app::first_contact::gateway_client(base.empty() ? chain.base() : base,
                                                     kTransport));
    const OpenCommitment keys = at(n);
    return rotation_slot_on_chain(client, {keys.commitment, keys.identity_public_key}, n);
  }
  Walked walk() {
    DbRotationProfile profile(db);
    return recover_rotation_index(profile, chain.base(), kTransport);
  }
  std::optional<base::Bytes> blob(std::string_view key) {
    return MUST(messenger_store::read_blob(db, key));
  }
  size_t lookups() const {
    size_t n = 0;
    for (const auto& path : chain.paths()) n += path.starts_with("/registrations/commitment/");
    return n;
  }

  messenger_app::testing::TempDir dir;
  messenger_store::EncryptedDb db = messenger_app::testing::scratch_db(dir);
  RecordChain chain;
};

TEST_F(RotationWalkOnChain, WhatTheRecordsOfOneNumberMakeOfIt) {
  // Nothing listed, vouched for: free.
  EXPECT_EQ(MUST(slot(0)), RotationSlot::Free);

  // Hits that are not confirmed registrations of this commitment leave it free.
  chain.put_record(commitment_hex(1),
                   base::to_hex(messenger_registration::record::op_return_script(
                       OnchainRecord{OnchainRecord::Open{.commitment = at(2).commitment}}
                           .encode())));  // another commitment, listed under this one
  registered(1, Where::Mempool);
  registered(1, Where::Unknown);
  chain.put_plain(commitment_hex(1));
  tombstoned(1, 2);  // signed by a key other than its own
  chain.put_record(commitment_hex(1),
                   base::to_hex(messenger_registration::record::op_return_script(
                       OnchainRecord{OnchainRecord::Tombstone{.target = at(1).commitment}}
                           .encode())));  // no signature at all
  EXPECT_EQ(MUST(slot(1)), RotationSlot::Free);

  registered(1);
  EXPECT_EQ(MUST(slot(1)), RotationSlot::Taken);
  // Its own key's tombstone outranks the registration.
  tombstoned(1, 1);
  EXPECT_EQ(MUST(slot(1)), RotationSlot::Revoked);
}

TEST_F(RotationWalkOnChain, AnAnswerThatCannotBeBelievedIsNoAnswer) {
  chain.empty_answer(commitment_hex(0), "");
  auto unvouched = slot(0);
  ASSERT_FALSE(unvouched.has_value());
  const auto* no_answer = std::get_if<Error::NoChainAnswer>(&unvouched.error().value);
  ASSERT_NE(no_answer, nullptr);
  EXPECT_EQ(no_answer->rotation, 0u);
  EXPECT_EQ(no_answer->reason, "шлюз не ручается за пустой ответ: \"\"");
  EXPECT_EQ(display(unvouched.error()),
            "номер смены ключа не установлен: цепь не ответила о смене 0 (шлюз не ручается за "
            "пустой ответ: \"\") — это не «не найдено» и не смена 0, повторите");

  // A hit whose inclusion the gateway cannot give (a server error) is no answer either, nor is
  // a gateway that does not answer.
  const std::string txid = registered(3);
  chain.answer("/tx/inclusion/" + txid, {.status = 503, .body = "busy"});
  for (const std::string& base : {chain.base(), kDown}) {
    auto failed = slot(3, base);
    ASSERT_FALSE(failed.has_value()) << base;
    EXPECT_EQ(std::get<Error::NoChainAnswer>(failed.error().value).rotation, 3u) << base;
  }
}

TEST_F(RotationWalkOnChain, AWalkStoresTheNumberTheChainShows) {
  MUST(mark_rotation_recovery_pending(db));
  // Nothing on the chain: 0, the note off, the mark settled.
  EXPECT_EQ(outcome(walk()), "0");
  EXPECT_EQ(blob(messenger_store::kRotationIndexKey), base::Bytes({0, 0, 0, 0}));
  EXPECT_EQ(blob(kRotationKeysRevokedKey), base::Bytes{0});
  EXPECT_EQ(blob(kRotationRecoveryPendingKey), base::Bytes{0});
  EXPECT_EQ(lookups(), 1u);

  // Registered at 0 and rotated twice: 2, found with one lookup per number up to the free 3.
  MUST(mark_rotation_recovery_pending(db));
  registered(0);
  rotated(0);
  rotated(1);
  EXPECT_EQ(outcome(walk()), "2");
  EXPECT_EQ(rotation_index(db), 2u);
  EXPECT_FALSE(rotation_recovery_pending(db));
  EXPECT_FALSE(rotation_keys_revoked(db));
  EXPECT_EQ(lookups(), 1u + 4u);
}

TEST_F(RotationWalkOnChain, EveryKeyRevokedStoresTheFreeNumberWithTheNote) {
  registered(0);
  rotated(0);
  tombstoned(1, 1);
  registered(2, Where::Mempool);  // the next registration not yet mined
  MUST(mark_rotation_recovery_pending(db));
  EXPECT_EQ(outcome(walk()), "2");
  EXPECT_EQ(rotation_index(db), 2u);
  EXPECT_TRUE(rotation_keys_revoked(db));
  EXPECT_FALSE(rotation_recovery_pending(db));

  // With a rotation under way the number is never lowered and the note stays off.
  MUST(store_pending_rotation(db, at(4).commitment, 5));
  put(db, messenger_store::kRotationIndexKey, base::Bytes{0, 0, 0, 5});
  MUST(mark_rotation_recovery_pending(db));
  EXPECT_EQ(outcome(walk()), "5");
  EXPECT_EQ(rotation_index(db), 5u);
  EXPECT_FALSE(rotation_keys_revoked(db));
}

TEST_F(RotationWalkOnChain, AFailedWalkStoresNothing) {
  MUST(mark_rotation_recovery_pending(db));
  registered(0);
  chain.empty_answer(commitment_hex(1), "Partial");
  auto walked = walk();
  ASSERT_FALSE(walked.has_value());
  EXPECT_EQ(std::get<Error::NoChainAnswer>(walked.error().value).rotation, 1u);
  EXPECT_EQ(blob(messenger_store::kRotationIndexKey), std::nullopt);
  EXPECT_TRUE(rotation_recovery_pending(db));

  // No gateway to build a client for.
  DbRotationProfile profile(db);
  auto unbuilt = recover_rotation_index(profile, "https://gateway.example", kTransport);
  ASSERT_FALSE(unbuilt.has_value());
  const auto& no_client = std::get<Error::NoChainAnswer>(unbuilt.error().value);
  EXPECT_EQ(no_client.rotation, 0u);
  EXPECT_TRUE(no_client.reason.starts_with("клиент шлюза не построен: ")) << no_client.reason;

  // A profile that cannot derive its identities is refused before any request.
  messenger_app::testing::TempDir bare_dir;
  auto bare = messenger_app::testing::scratch_db(bare_dir);
  DbRotationProfile bare_profile(bare);
  const size_t asked = chain.paths().size();
  auto underived = recover_rotation_index(bare_profile, chain.base(), kTransport);
  ASSERT_FALSE(underived.has_value());
  EXPECT_TRUE(std::holds_alternative<Error::NotEstablished>(underived.error().value));
  EXPECT_EQ(chain.paths().size(), asked);
}

TEST_F(RotationWalkOnChain, TheGuardRefusesANumberRevokedSinceItWasRecovered) {
  registered(0);
  // No finished walk behind the stored number (mark absent, or pending): nothing is asked.
  EXPECT_EQ(refuse_a_revoked_number(db, chain.base(), kTransport), std::nullopt);
  MUST(mark_rotation_recovery_pending(db));
  EXPECT_EQ(refuse_a_revoked_number(db, chain.base(), kTransport), std::nullopt);
  EXPECT_TRUE(chain.paths().empty());

  // A finished walk, the stored number taken, free or unreachable: the step goes on.
  ASSERT_EQ(outcome(walk()), "0");
  EXPECT_EQ(refuse_a_revoked_number(db, chain.base(), kTransport), std::nullopt);
  EXPECT_EQ(refuse_a_revoked_number(db, kDown, kTransport), std::nullopt);
  EXPECT_FALSE(rotation_recovery_pending(db));

  // Another device rotated meanwhile: 0 revoked, 1 taken. The mark is raised, the walk finds 1.
  rotated(0);
  EXPECT_EQ(refuse_a_revoked_number(db, chain.base(), kTransport),
            "ключ смены 0 отозван в цепи: номер был занижен при восстановлении. Оплата не "
            "выполнена. Найден номер 1 — повторите операцию");
  EXPECT_EQ(rotation_index(db), 1u);
  EXPECT_FALSE(rotation_recovery_pending(db));

  // Revoked again, and this time the walk cannot finish: sending stays stopped.
  rotated(1);
  chain.empty_answer(commitment_hex(3), "");
  auto refused = refuse_a_revoked_number(db, chain.base(), kTransport);
  ASSERT_TRUE(refused.has_value());
  EXPECT_TRUE(refused->starts_with("ключ смены 1 отозван в цепи: номер был занижен при "
                                   "восстановлении. Оплата не выполнена, отправка приостановлена. "
                                   "номер смены ключа не установлен: цепь не ответила о смене 3"))
      << *refused;
  EXPECT_TRUE(rotation_recovery_pending(db));
  EXPECT_EQ(blob(kRotationRecoveryPendingKey), base::Bytes{1});

  // While a rotation is under way the guard asks nothing.
  put(db, kRotationRecoveryPendingKey, base::Bytes{0});
  MUST(store_pending_rotation(db, at(1).commitment, 2));
  const size_t asked = chain.paths().size();
  EXPECT_EQ(refuse_a_revoked_number(db, chain.base(), kTransport), std::nullopt);
  EXPECT_EQ(chain.paths().size(), asked);
}

}  // namespace
}  // namespace messenger_app::registration::rotation_walk
