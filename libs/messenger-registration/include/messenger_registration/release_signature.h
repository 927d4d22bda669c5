// Verification of files that the release process signs in the minisign format (Ed25519 only, in
// its legacy form over the file and its prehashed form over the file's BLAKE2b-512), against the
// release key pinned in the build: the key text, the signature file and both signatures, the
// file's and the trusted comment's, checked strictly. Pure functions; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"

namespace messenger_registration::release_signature {

struct ReleaseSignatureError {
  enum class Kind : uint8_t {
    MalformedKey,        // detail: the reason
    MalformedSignature,  // detail: the reason
    UnknownAlgorithm,    // detail: the two algorithm bytes as text
    KeyIdMismatch,       // detail: the signing key's id; pinned: the pinned key's id
    FileSignatureInvalid,
    TrustedCommentInvalid,
  };
  Kind kind;
  std::string detail;
  std::string pinned;
  bool operator==(const ReleaseSignatureError&) const = default;
};

std::string display(const ReleaseSignatureError& error);
// MalformedKey("reason"), KeyIdMismatch { signed_by: "…", pinned: "…" }, FileSignatureInvalid.
std::string debug(const ReleaseSignatureError& error);

// The 8 key-id bytes as a little-endian number in 16 upper-case hex digits, as minisign shows it.
std::string key_id_display(std::span<const uint8_t, 8> key_id);

class MinisignPublicKey {
 public:
  // The first line that is neither blank nor an "untrusted comment:" line, as the Base64 of
  // "Ed", the key id and a 32-byte key that decodes to a curve point.
  static base::Result<MinisignPublicKey, ReleaseSignatureError> parse(std::string_view text);

  const std::array<uint8_t, 8>& key_id() const { return key_id_; }
  const std::array<uint8_t, 32>& public_key() const { return public_key_; }

 private:
  MinisignPublicKey() = default;
  std::array<uint8_t, 8> key_id_{};  // in the key file's byte order
  std::array<uint8_t, 32> public_key_{};
};

// The trusted comment, when `signature` is a minisign signature file of `file` by `key` whose
// file signature and global signature both verify.
base::Result<std::string, ReleaseSignatureError> verify_minisign(const MinisignPublicKey& key,
                                                                 base::ByteView file,
                                                                 base::ByteView signature);

// Padded standard Base64 in groups of four, as minisign writes it; the unused low bits of the
// last character are not looked at (so base::from_base64's canonical reader does not fit).
// Nothing for an empty text or any other fault.
std::optional<base::Bytes> b64_decode(std::string_view text);

}  // namespace messenger_registration::release_signature
