/*
 * Seals a backup payload into one encrypted file and opens it again. Both directions share a
 * header layout: encode_header writes it and open parses it field by field, so a change to one
 * needs the same change in the other. The password and the header's salt and cost parameters go
 * through derive_vault_key, and the resulting key encrypts the JSON body with the exact header
 * bytes bound to it. In open, the cheap checks come first and key derivation runs once the layout,
 * network, application and bounds have passed.
 */
#include "messenger_vault/container.h"

#include <unistr.h>

#include <limits>

#include "base/canonical.h"
#include "core_crypto/aead.h"
#include "core_crypto/backup_kdf.h"
#include "core_crypto/random.h"

namespace messenger_vault::container {
namespace {

// The last two bytes are part of the magic and are compared with it; the container version is a
// separate field right after, at offset 8.
constexpr std::array<uint8_t, 8> kMagic = {'T', 'A', 'V', 'B', 'A', 'K', 0x01, 0x00};
constexpr uint32_t kContainerVersion = 1;
constexpr uint8_t kKdfArgon2id = 1;
// Text lengths are stored in one byte, which sets this limit.
constexpr size_t kMaxTextSize = 255;
constexpr size_t kNonceSize = core_crypto::aead::kNonceSize;
constexpr size_t kTagSize = core_crypto::aead::kTagSize;
// Nonce and ciphertext length after the header.
constexpr size_t kBodyPrefixSize = kNonceSize + 4;

// Zero lanes are refused here, while values of m_cost and t_cost that are too low are left for the
// key derivation to refuse.
bool within_upper_bounds(uint32_t m_cost, uint32_t t_cost, uint32_t p_cost) {
  return m_cost <= kMaxMemoryKib && t_cost <= kMaxPasses && p_cost >= 1 && p_cost <= kMaxLanes;
}

bool is_utf8(base::ByteView bytes) { return u8_check(bytes.data(), bytes.size()) == nullptr; }

// Every short read of the header is a damaged file.
template <class T>
Result<T> field(base::Result<T, base::ReadError> read) {
  if (!read) return base::fail(BackupError::Corrupt);
  return std::move(read).value();
}

// One length byte, then that many bytes of UTF-8. A length of 0 gives an empty string; a length
// that runs past the end of the file, or bytes that are not UTF-8, give Corrupt.
Result<std::string> read_text(base::CanonicalReader& reader) {
  uint8_t length = TRY(field(reader.u8()));
  base::ByteView bytes = TRY(field(reader.raw(length)));
  if (!is_utf8(bytes)) return base::fail(BackupError::Corrupt);
  return std::string(base::as_text(bytes));
}

// Plaintext bytes that are wiped when they go out of scope.
template <class Buffer>
struct Wiped {
  Buffer value;
  // Runs on every way out of the owning function, early error returns included.
  ~Wiped() { base::wipe(value.data(), value.size()); }
};

}  // namespace

std::string_view display(BackupError error) {
  switch (error) {
    case BackupError::BadMagic:
      return "not a .tavbak container (bad magic)";
    case BackupError::UnsupportedVersion:
      return "unsupported container/KDF version";
    case BackupError::Corrupt:
      return "corrupt or truncated container";
    // The text names both causes because a failed authentication tag cannot tell a wrong key from
    // altered bytes.
    case BackupError::WrongPassword:
      return "wrong password or damaged file";
    case BackupError::WrongNetwork:
      return "wrong network";
    case BackupError::WrongAppId:
      return "wrong app id";
    case BackupError::Kdf:
      return "kdf failure or weak parameters";
  }
  return "unknown backup error";
}

Result<base::Secret<kKeySize>> derive_vault_key(base::ByteView password,
                                                std::span<const uint8_t, kSaltSize> salt,
                                                uint32_t m_cost, uint32_t t_cost, uint32_t p_cost) {
  // Checked before deriving, so a huge m_cost from a file header never turns into an allocation of
  // that size.
  if (!within_upper_bounds(m_cost, t_cost, p_cost)) return base::fail(BackupError::Kdf);
  auto key = core_crypto::backup_kdf::derive_backup_key(password, salt, m_cost, t_cost, p_cost);
  if (!key) return base::fail(BackupError::Kdf);
  return std::move(key).value();
}

// The fixed fields take 69 bytes, so an app id of 3 bytes and a binding of 5 give a 77-byte
// header. The sizes are narrowed to one byte: a 256-byte app id would be written with length 0 and
// shift every later field, hence the check in seal before this call.
base::Bytes encode_header(const BackupMeta& meta, std::span<const uint8_t, kSaltSize> salt) {
  base::CanonicalWriter w;
  w.raw(kMagic)
      .u32(kContainerVersion)
      .u8(kKdfArgon2id)
      .u32(meta.m_cost)
      .u32(meta.t_cost)
      .u32(meta.p_cost)
      .u8(kSaltSize)
      .raw(salt)
      .u8(static_cast<uint8_t>(static_cast<uint8_t>(meta.network) + 1))
      .u8(static_cast<uint8_t>(meta.app_id.size()))
      .raw(meta.app_id)
      .u64(meta.created_at_ms)
      .raw(meta.backup_id)
      .u8(static_cast<uint8_t>(meta.binding.size()))
      .raw(meta.binding);
  return w.take();
}

Result<base::Bytes> seal(const BackupPayload& payload, base::ByteView password,
                         const BackupMeta& meta) {
  if (meta.app_id.size() > kMaxTextSize || meta.binding.size() > kMaxTextSize)
    return base::fail(BackupError::Corrupt);
  // derive_vault_key repeats this check; doing it here refuses bad parameters before a salt is
  // drawn.
  if (!within_upper_bounds(meta.m_cost, meta.t_cost, meta.p_cost))
    return base::fail(BackupError::Kdf);
  std::array<uint8_t, kSaltSize> salt{};
  core_crypto::random::generate_random_bytes(salt);
  auto key = TRY(derive_vault_key(password, salt, meta.m_cost, meta.t_cost, meta.p_cost));

  // The JSON text is built directly inside the wrapper, so no second plaintext string is left
  // behind unwiped.
  Wiped<std::string> body{wire_json::to_json(payload)};
  // The stored length counts ciphertext plus tag. With a 16-byte tag the largest body is
  // 4294967279 bytes; one more would overflow the 32-bit field.
  if (body.value.size() > std::numeric_limits<uint32_t>::max() - kTagSize)
    return base::fail(BackupError::Corrupt);
  base::Bytes header = encode_header(meta, salt);
  auto nonce = core_crypto::random::generate_nonce();
  // Since the header is associated data, changing even the creation time or the binding in a
  // finished file makes open fail with WrongPassword.
  auto ciphertext = core_crypto::aead::encrypt(core_crypto::aead::AeadKey(std::move(key)), nonce,
                                               header, base::as_bytes(body.value));
  if (!ciphertext) return base::fail(BackupError::Corrupt);

  base::CanonicalWriter file;
  file.raw(header).raw(nonce).u32(static_cast<uint32_t>(ciphertext->size())).raw(*ciphertext);
  return file.take();
}

Result<Opened> open(base::ByteView file, base::ByteView password, Network expected_network,
                    std::string_view expected_app_id) {
  // Too short to hold the magic counts as damage, not as a foreign file.
  if (file.size() < kMagic.size()) return base::fail(BackupError::Corrupt);
  if (!std::equal(kMagic.begin(), kMagic.end(), file.begin()))
    return base::fail(BackupError::BadMagic);
  // 12 is the 8-byte magic plus the 4-byte version. The KDF byte follows at offset 12, and the
  // reader takes over at 13.
  if (file.size() < 12) return base::fail(BackupError::Corrupt);
  if (base::load_be32(file.data() + 8) != kContainerVersion)
    return base::fail(BackupError::UnsupportedVersion);
  if (file.size() == 12) return base::fail(BackupError::Corrupt);
  if (file[12] != kKdfArgon2id) return base::fail(BackupError::UnsupportedVersion);

  base::CanonicalReader reader(file.subspan(13));
  BackupMeta meta;
  meta.m_cost = TRY(field(reader.u32()));
  meta.t_cost = TRY(field(reader.u32()));
  meta.p_cost = TRY(field(reader.u32()));
  if (TRY(field(reader.u8())) != kSaltSize) return base::fail(BackupError::Corrupt);
  std::array<uint8_t, kSaltSize> salt{};
  base::ByteView salt_bytes = TRY(field(reader.raw(kSaltSize)));
  std::copy(salt_bytes.begin(), salt_bytes.end(), salt.begin());
  uint8_t network = TRY(field(reader.u8()));
  // The stored byte is the enum index plus 1, so 1 is Mainnet and 3 is Devnet. The bound 3 must
  // grow along with the Network enum.
  if (network < 1 || network > 3) return base::fail(BackupError::Corrupt);
  meta.network = static_cast<Network>(network - 1);
  meta.app_id = TRY(read_text(reader));
  meta.created_at_ms = TRY(field(reader.u64()));
  base::ByteView backup_id = TRY(field(reader.raw(kBackupIdSize)));
  std::copy(backup_id.begin(), backup_id.end(), meta.backup_id.begin());
  meta.binding = TRY(read_text(reader));
  // Must be taken right after the binding and before the nonce is read: what the reader has
  // consumed by now is exactly what seal authenticated. With an empty app id and binding this is
  // 69.
  size_t header_size = file.size() - reader.remaining();
  base::ByteView header = file.first(header_size);

  if (meta.network != expected_network) return base::fail(BackupError::WrongNetwork);
  if (meta.app_id != expected_app_id) return base::fail(BackupError::WrongAppId);
  if (!within_upper_bounds(meta.m_cost, meta.t_cost, meta.p_cost))
    return base::fail(BackupError::Kdf);
  if (reader.remaining() < kBodyPrefixSize) return base::fail(BackupError::Corrupt);
  base::ByteView nonce = TRY(field(reader.raw(kNonceSize)));
  uint32_t ciphertext_size = TRY(field(reader.u32()));
  // An exact match is required, so a single trailing byte is refused as well as a cut file.
  if (reader.remaining() != ciphertext_size) return base::fail(BackupError::Corrupt);
  base::ByteView ciphertext = TRY(field(reader.raw(ciphertext_size)));

  auto key = TRY(derive_vault_key(password, salt, meta.m_cost, meta.t_cost, meta.p_cost));
  auto plaintext = core_crypto::aead::decrypt(core_crypto::aead::AeadKey(std::move(key)), nonce,
                                              header, ciphertext);
  if (!plaintext) return base::fail(BackupError::WrongPassword);
  Wiped<base::Bytes> body{std::move(plaintext).value()};
  auto payload = wire_json::from_json<BackupPayload>(base::ByteView(body.value));
  // The tag has already matched here, so this means the sealed JSON does not fit BackupPayload,
  // not that the password was wrong.
  if (!payload) return base::fail(BackupError::Corrupt);
  return Opened{std::move(payload).value(), std::move(meta)};
}

}  // namespace messenger_vault::container
