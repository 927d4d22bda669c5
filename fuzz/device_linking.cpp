// Fuzz target: what a new device reads while it is linked to an account. The donor's reply text
// is pasted in; the payload it seals is read after it opens, under a shared secret that the
// reply's own donor key decides, so its bytes are whoever wrote the reply's: the enrollment
// record, its certificate and wrapped backup key, the migration bundle and the Olm account
// inside it. Every refusal is an error value; a bundle that reads writes back the same.
#include "messenger_app/linking/device_linking.h"

#include <array>
#include <cstdint>
#include <string_view>

#include "base/bytes.h"
#include "base/encoding.h"
#include "json/codec.h"
#include "messenger_app/linking/migration_bundle.h"
#include "messenger_crypto/device_identity.h"
#include "shared_fixtures.h"
#include "check.h"

namespace {

namespace pairing = messenger_app::pairing;
namespace messaging = messenger_app::messaging;

using fuzz_fixture::check;

const pairing::LinkNew& ceremony() {
  static const pairing::LinkNew link = [] {
    return pairing::LinkNew::start_with(pairing::PairingKey::from_secret_bytes(
        fuzz_fixture::key_of_hex(fuzz_fixture::kLinkingSecret)));
  }();
  return link;
}

void reply_text(std::string_view text) {
  auto accepted = ceremony().accept_response(text);
  if (!accepted) {
    check(!pairing::display(accepted.error()).empty());
    return;
  }
  check(accepted->sas.size() == 6);
}

void opened_payload(base::ByteView opened) {
  const pairing::SharedSecret shared(fuzz_fixture::key_of_hex(fuzz_fixture::kLinkingShared));
  auto accepted = ceremony().accept_payload(shared, opened);
  if (!accepted) check(!pairing::display(accepted.error()).empty());
  if (auto wrapped = wire_json::from_json<pairing::WrappedBackupKey>(opened)) {
    auto key = pairing::unwrap_backup_key(shared, ceremony().pairing_public(), *wrapped);
    if (!key) check(!pairing::display(key.error()).empty());
  }
}

void bundle(base::ByteView bytes) {
  (void)messaging::pairing_shape(bytes);
  (void)messaging::migration_account_kind(bytes);
  (void)messaging::migration_has_legacy_blinding_key(bytes);
  (void)messaging::enrollment_from_bundle(bytes);
  auto read = messaging::read_migration_bundle(bytes);
  if (!read) {
    check(!read.error().empty());
    return;
  }
  auto again = messaging::read_migration_bundle(messaging::write_migration_bundle(*read).view());
  check(again.has_value());
  check(messaging::write_migration_bundle(*again) == messaging::write_migration_bundle(*read));
  (void)messenger_crypto::DeviceIdentity::deserialize(read->crypto_identity_priv.view());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  base::ByteView input(data, size);
  reply_text(base::as_text(input));
  opened_payload(input);
  bundle(input);
  (void)messenger_crypto::DeviceIdentity::deserialize(input);
  return 0;
}
