#include "messenger_app/screening/envelope_unwrap.h"

#include "base/secret.h"
#include "messenger_app/messaging/own_identity.h"
#include "messenger_crypto/envelope_wrap.h"
#include "messenger_store/kv.h"

namespace messenger_app::messaging {

namespace {

namespace wrap = messenger_crypto::envelope_wrap;

std::optional<base::Bytes> unwrap_with(messenger_store::EncryptedDb& db, std::string_view slot,
                                       base::ByteView sealed_blob) {
  auto stored = messenger_store::read_blob(db, wrap_key_name(slot));
  if (!stored || !*stored) return std::nullopt;
  base::Bytes& secret = **stored;
  std::optional<base::Bytes> opened;
  if (secret.size() == wrap::kKeySize) {
    auto inner = wrap::unwrap(wrap::WrapSecret::from_bytes(wrap::KeyView(secret.data(), secret.size())),
                              sealed_blob);
    if (inner) opened = std::move(inner).value();
  }
  base::wipe(secret.data(), secret.size());
  return opened;
}

}  // namespace

std::optional<base::Bytes> unwrap_own(messenger_store::EncryptedDb& db,
                                      base::ByteView sealed_blob) {
  if (auto opened = unwrap_with(db, kPrimarySlot, sealed_blob)) return opened;
  return unwrap_with(db, kRequestSlot, sealed_blob);
}

}  // namespace messenger_app::messaging
