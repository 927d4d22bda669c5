// Device linking between two state roots in one process: a donor with an unlocked profile and
// a new device that starts empty, over real SQLCipher profiles.
#include "app_lib/pairing.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "app_lib/app_state.h"
#include "app_lib/picked_files.h"
#include "app_lib/profile_registry.h"
#include "backend_test_support.h"
#include "json/codec.h"
#include "messenger_app/face/core_session.h"
#include "messenger_app/face/testing/donor_answers.h"
#include "messenger_app/face/testing/profile_store.h"
#include "messenger_app/testing/stored_keys.h"
#include "messenger_crypto/device_certificate.h"
#include "messenger_crypto/device_identity.h"
#include "messenger_store/device_keys.h"
#include "messenger_store/kv.h"

namespace app_lib {
namespace {

namespace face = messenger_app::face;
namespace t = messenger_app::testing;
using messenger_app::testing::kEnrollmentCertKey;
using messenger_app::testing::kEnrollmentDeviceKey;
using messenger_crypto::DeviceIdentity;

constexpr std::string_view kBadAnswer = "некорректный ответ или SAS не совпал";
constexpr std::string_view kOldBundleRefused =
    "старый seed-пакет сопряжения не поддерживается; обновите устройство-донор";

// The Ed25519 key of the profile's "primary" account.
std::string own_public_key(messenger_app::face::Profile& db) {
  auto row = MUST(messenger_store::get_crypto_identity(store_of(db), messenger_app::testing::kPrimarySlot));
  EXPECT_TRUE(row);
  if (!row) return {};
  return MUST(DeviceIdentity::deserialize(row->private_blob.view())).public_key().ed25519_b64;
}

class Pairing : public testing::StateRootFixture {
 protected:
  Pairing()
      : donor(root() / "donor", root() / "donor", std::vector<std::filesystem::path>{},
              donor_keystore, donor_services.session(), donor_services),
        fresh(new_root(), new_root(), std::vector<std::filesystem::path>{}, keystore,
              services.session(), services) {}
  ~Pairing() override { lock_backend(*fresh.lock()); }

  std::filesystem::path new_root() const { return root() / "new"; }

  // The donor's profile, unlocked, with its own device identity and an owner token.
  void unlock_donor() {
    auto made = make_profile(root() / "donor", "open", testing::seed_of(3));
    ASSERT_TRUE(face::core_session().contacts().ensure_device_identity(made.db));
    t::put(store_of(made.db), messenger_app::testing::kOwnerTokenKey, t::byte_range(16, 100));
    donor.lock()->db.emplace(std::move(made.db));
  }
  // One ceremony up to the accepted answer; the donor's answer.
  PairingResp link() {
    std::string offer = pairing_begin(fresh);
    auto answer = pairing_old_respond(donor, "  " + offer + "\n");
    EXPECT_TRUE(answer.has_value()) << answer.error();
    auto sas = pairing_finish(fresh, answer->response + "\r\n");
    EXPECT_TRUE(sas.has_value()) << sas.error();
    EXPECT_EQ(*sas, answer->sas);
    return *answer;
  }
  std::optional<std::string> stored(std::string_view key) {
    auto value = messenger_store::get_blob(store_of(*fresh.lock()->db), key);
    if (!value) return std::nullopt;
    return std::string(base::as_text(*value));
  }
  ProfileRegistry registry() {
    return read_registry(testing::core_profiles(), keystore, new_root());
  }

  t::MemoryKeystore donor_keystore;
  testing::RecordingUnlockSteps donor_services;
  AppState donor;
  AppState fresh;  // the new device
};

TEST_F(Pairing, LinksANewDeviceToTheAccount) {
  unlock_donor();
  const std::string donor_key = own_public_key(*donor.lock()->db);
  link();
  const std::string offer = fresh.lock()->pairing_link->offer();
  const std::string device_key = offer.substr(offer.find('.') + 1);

  ASSERT_TRUE(pairing_complete(fresh, "   ", " testnet ").has_value());

  // Active and registered as "default", a group of its own, without a password.
  auto backend = fresh.lock();
  EXPECT_FALSE(backend->locked());
  EXPECT_EQ(backend->profile_dir, new_root());
  EXPECT_FALSE(backend->pairing_link);
  EXPECT_FALSE(backend->accepted_enrollment);
  ProfileRegistry entries = read_registry(testing::core_profiles(), keystore, new_root());
  ASSERT_EQ(entries.profiles.size(), 1u);
  EXPECT_EQ(entries.active, "default");
  EXPECT_EQ(entries.profiles[0].id, "default");
  EXPECT_EQ(entries.profiles[0].label, "Профиль 1");
  EXPECT_EQ(entries.profiles[0].network, "testnet");
  EXPECT_EQ(entries.profiles[0].group_key(), "default");
  EXPECT_TRUE(testing::core_profiles().meta_password_skipped(new_root()));

  // This device's link identity is the account it publishes; the donor's stays aside.
  messenger_app::face::Profile& db = *backend->db;
  EXPECT_EQ(own_public_key(db), device_key);
  auto donor_row =
      MUST(messenger_store::get_crypto_identity(store_of(db), messenger_app::testing::kDonorAccountSlot));
  ASSERT_TRUE(donor_row);
  EXPECT_EQ(
      MUST(DeviceIdentity::deserialize(donor_row->private_blob.view())).public_key().ed25519_b64,
      donor_key);

  // The certificate and the backup key are kept; the device's private key only as its primary
  // identity, not a second time beside it.
  auto cert_text = messenger_store::get_blob(store_of(db), kEnrollmentCertKey);
  ASSERT_TRUE(cert_text);
  auto cert = wire_json::from_json<messenger_crypto::DeviceCertificate>(base::as_text(*cert_text));
  ASSERT_TRUE(cert.has_value());
  EXPECT_EQ(cert->device_ed25519_b64, device_key);
  EXPECT_TRUE(cert->verify(donor_key));
  EXPECT_EQ(cert->scope, 3);
  EXPECT_FALSE(messenger_store::get_blob(store_of(db), kEnrollmentDeviceKey));
  EXPECT_TRUE(messenger_store::get_blob(store_of(db), t::kAccountBackupKeyRecordKey));

  // The new worker was asked to publish the device list, so none is marked due.
  ASSERT_FALSE(services.calls.empty());
  EXPECT_EQ(services.calls.back(), "queue-device-list new");
  EXPECT_FALSE(face::core_session().devices().device_list_due(db));
}

TEST_F(Pairing, CommandsOutOfOrderOrWithBadTexts) {
  EXPECT_EQ(pairing_finish(fresh, "00:00").error(), kPairingNotStarted);
  EXPECT_EQ(pairing_complete(fresh, "", "testnet").error(), kPairingNotAccepted);
  const std::string offer = pairing_begin(fresh);
  EXPECT_EQ(pairing_old_respond(donor, offer).error(), "locked");
  unlock_donor();
  for (std::string_view code : {"", "abc", "nonsense.key", " . "})
    EXPECT_EQ(pairing_old_respond(donor, code).error(), kPairingBadCode) << code;

  // Each answer to the same offer has its own donor key, so its own code.
  auto first = MUST(pairing_old_respond(donor, offer));
  auto second = MUST(pairing_old_respond(donor, offer));
  EXPECT_NE(first.response, second.response);
  EXPECT_EQ(MUST(pairing_finish(fresh, second.response)), second.sas);
  EXPECT_EQ(MUST(pairing_finish(fresh, first.response)), first.sas);

  // A refused answer keeps the link and the accepted enrollment.
  EXPECT_EQ(pairing_finish(fresh, "zz:zz").error(), kBadAnswer);
  EXPECT_TRUE(fresh.lock()->accepted_enrollment);

  // A new start makes the earlier answers useless and drops the enrollment.
  pairing_begin(fresh);
  EXPECT_FALSE(fresh.lock()->accepted_enrollment);
  EXPECT_EQ(pairing_finish(fresh, first.response).error(), kBadAnswer);
  EXPECT_EQ(pairing_complete(fresh, "", "testnet").error(), kPairingNotAccepted);
  EXPECT_TRUE(registry().profiles.empty());
}

TEST_F(Pairing, TheAnswerTravelsAsAFileBetweenTheComputers) {
  unlock_donor();
  const std::string offer = pairing_begin(fresh);
  const PairingResp answer = MUST(pairing_old_respond(donor, offer));
  // A donor answer: the donor's key in hex, a colon and the sealed payload in hex, far below the
  // file cap.
  EXPECT_EQ(answer.response.find(':'), 64u);
  EXPECT_LT(answer.response.size(), kMaxAnswerFileBytes / 2);

  // The donor writes only where its save dialog pointed, and only an answer.
  const auto carried = root() / "answer.txt";
  EXPECT_EQ(pairing_save_answer(donor, carried.string(), answer.response).error(), kFileNotPicked);
  donor.picked_files().remember(PickedFiles::Dialog::Save, carried.string());
  EXPECT_EQ(pairing_save_answer(donor, carried.string(), "not an answer").error(), kPairingBadCode);
  EXPECT_FALSE(std::filesystem::exists(carried));
  ASSERT_TRUE(pairing_save_answer(donor, carried.string(), answer.response + "\n").has_value());
  // A file that holds data is never written over.
  EXPECT_EQ(pairing_save_answer(donor, carried.string(), answer.response).error(),
            kAnswerFileNotWritten);

  // The new computer reads only a file its open dialog answered.
  EXPECT_EQ(pairing_finish_file(fresh, carried.string()).error(), kFileNotPicked);
  EXPECT_FALSE(fresh.lock()->accepted_enrollment);
  fresh.picked_files().remember(PickedFiles::Dialog::Open, carried.string());
  EXPECT_EQ(MUST(pairing_finish_file(fresh, carried.string())), answer.sas);
  EXPECT_TRUE(fresh.lock()->accepted_enrollment);

  // Anything else a person picks is refused as a bad answer, the accepted one kept: a directory,
  // a pipe, a file of other bytes, a file over the cap (refused by its size), a missing file.
  const auto other = root() / "other.txt";
  {
    std::ofstream(other) << "\xff\xfe not text";
  }
  const auto large = root() / "large.txt";
  std::filesystem::copy_file(carried, large);
  std::filesystem::resize_file(large, kMaxAnswerFileBytes + 1);
  const auto pipe = root() / "pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  for (const auto& picked : {root(), pipe, other, large, root() / "missing.txt"}) {
    fresh.picked_files().remember(PickedFiles::Dialog::Open, picked.string());
    EXPECT_EQ(pairing_finish_file(fresh, picked.string()).error(), kBadAnswer) << picked;
  }
  EXPECT_TRUE(fresh.lock()->accepted_enrollment);
}

TEST_F(Pairing, DonorWithoutItsOwnIdentityGivesThePlainAnswer) {
  unlock_donor();
  const auto bundle = face::testing::enrollment_bundle(*donor.lock()->db);
  ASSERT_TRUE(bundle);

  // The donor's identity cannot be read: its answer carries the bundle alone.
  ASSERT_TRUE(store_of(*donor.lock()->db)
                  .connection()
                  .execute("UPDATE crypto_identity SET identity_private_blob = x'00' "
                           "WHERE device_id = 'primary'")
                  .has_value());
  link();
  {
    auto backend = fresh.lock();
    EXPECT_FALSE(backend->accepted_enrollment->certificate);
    EXPECT_FALSE(backend->accepted_enrollment->backup);
  }

  // A plain answer with a usable bundle makes a profile without certificate or backup key;
  // a publication that cannot be queued does not fail the command.
  const std::string offer = pairing_begin(fresh);
  auto plain = face::testing::plain_pairing_answer(bundle->view(), offer);
  ASSERT_TRUE(plain);
  ASSERT_TRUE(pairing_finish(fresh, *plain).has_value());
  services.refuse_device_list = "no worker";
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(pairing_complete(fresh, "", "testnet").has_value());
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("[devices] список устройств НЕ поставлен на публикацию: no worker\n"),
            std::string::npos)
      << said;
  EXPECT_FALSE(fresh.lock()->locked());
  EXPECT_EQ(stored(kEnrollmentCertKey), std::nullopt);
  EXPECT_EQ(stored(t::kAccountBackupKeyRecordKey), std::nullopt);
  EXPECT_EQ(stored(kEnrollmentDeviceKey), std::nullopt);
  EXPECT_EQ(services.calls.back(), "queue-device-list new");
  // The list is marked due, so the worker's next sync publishes it.
  EXPECT_TRUE(face::core_session().devices().device_list_due(*fresh.lock()->db));
}

TEST_F(Pairing, FailuresBeforeCreationKeepTheEnrollmentForARetry) {
  unlock_donor();
  link();
  auto epoch = [&](uint32_t value) { fresh.lock()->accepted_enrollment->backup->epoch = value; };

  // A backup key record that cannot be written: nothing is made.
  epoch(3);
  auto refused = pairing_complete(fresh, "", "testnet");
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().starts_with(kPairingBackupKeyRefused)) << refused.error();
  EXPECT_GT(refused.error().size(), kPairingBackupKeyRefused.size());
  EXPECT_TRUE(registry().profiles.empty());
  EXPECT_FALSE(messenger_app::face::core_session().profiles().profile_exists(new_root()));
  EXPECT_TRUE(fresh.lock()->locked());

  // A bundle the creation refuses.
  epoch(1);
  base::SecretBytes bundle = std::move(fresh.lock()->accepted_enrollment->bundle);
  fresh.lock()->accepted_enrollment->bundle = base::SecretBytes(base::as_bytes("{}"));
  auto not_made = pairing_complete(fresh, "", "testnet");
  ASSERT_FALSE(not_made.has_value());
  EXPECT_EQ(not_made.error(), kOldBundleRefused);
  EXPECT_FALSE(messenger_app::face::core_session().profiles().profile_exists(new_root()));

  // The retry with the cause removed succeeds, with a password.
  fresh.lock()->accepted_enrollment->bundle = std::move(bundle);
  ASSERT_TRUE(pairing_complete(fresh, " secret ", "testnet").has_value());
  EXPECT_FALSE(testing::core_profiles().meta_password_skipped(new_root()));
  EXPECT_EQ(registry().profiles.size(), 1u);
}

// A profile already in the state root counts as the registry's first: the link gets a slot of
// its own under "profiles" and leaves that profile alone.
TEST_F(Pairing, AnEarlierProfileKeepsItsSlot) {
  unlock_donor();
  link();
  make_profile(new_root(), "private", testing::seed_of(9));
  const std::string before = testing::file_text(new_root() / "profile.meta.json");
  ASSERT_TRUE(pairing_complete(fresh, "", "testnet").has_value());
  auto backend = fresh.lock();
  EXPECT_EQ(backend->profile_dir.parent_path(), new_root() / "profiles");
  EXPECT_EQ(testing::file_text(new_root() / "profile.meta.json"), before);
  ProfileRegistry entries = read_registry(testing::core_profiles(), keystore, new_root());
  ASSERT_FALSE(entries.profiles.empty());
  EXPECT_EQ(entries.profiles.back().label, "Профиль 2");
  EXPECT_EQ(entries.active, backend->profile_dir.filename().string());
}

}  // namespace
}  // namespace app_lib
