#include "messenger_registration/release_signature.h"

#include <algorithm>
#include <vector>

#include "base/debug_text.h"
#include "base/utf8.h"
#include "core_crypto/digest.h"
#include "core_crypto/signatures.h"

namespace messenger_registration::release_signature {

namespace {

using Kind = ReleaseSignatureError::Kind;
namespace signatures = core_crypto::signatures;

constexpr std::string_view kUntrustedPrefix = "untrusted comment:";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr size_t kKeySize = 42;   // "Ed", key id, public key
constexpr size_t kBlobSize = 74;  // algorithm, key id, signature

base::Failure<ReleaseSignatureError> refuse(Kind kind, std::string detail = {},
                                            std::string pinned = {}) {
  return base::fail(ReleaseSignatureError{kind, std::move(detail), std::move(pinned)});
}

// The text's lines split at "\n" (a final "\n" ends the last line), each without the "\r"
// characters at its end.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    while (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

bool verify_strict(const std::array<uint8_t, 32>& key, base::ByteView message,
                   base::ByteView signature) {
  auto public_key = signatures::PublicKey::from_bytes(key);
  if (!public_key) return false;
  auto parsed =
      signatures::Signature::from_bytes(std::span<const uint8_t, signatures::kSignatureSize>(
          signature.data(), signatures::kSignatureSize));
  return public_key->verify_strict(message, parsed).has_value();
}

}  // namespace

std::string display(const ReleaseSignatureError& error) {
  switch (error.kind) {
    case Kind::MalformedKey:
      return "ключ выпуска не разбирается: " + error.detail + " [MalformedKey]";
    case Kind::MalformedSignature:
      return "файл подписи не разбирается: " + error.detail + " [MalformedSignature]";
    case Kind::UnknownAlgorithm:
      return "алгоритм подписи «" + error.detail + "» неизвестен [UnknownAlgorithm]";
    case Kind::KeyIdMismatch:
      return "подписано ключом " + error.detail + ", а сборка знает ключ выпуска " + error.pinned +
             " [KeyIdMismatch]";
    case Kind::FileSignatureInvalid:
      return "подпись выпуска не сходится с файлом — файл менялся после подписи "
             "[FileSignatureInvalid]";
    case Kind::TrustedCommentInvalid:
      return "подпись доверенного комментария не сходится [TrustedCommentInvalid]";
  }
  return "ReleaseSignatureError(?)";
}

std::string debug(const ReleaseSignatureError& error) {
  switch (error.kind) {
    case Kind::MalformedKey:
      return "MalformedKey(" + base::debug_quoted(error.detail) + ")";
    case Kind::MalformedSignature:
      return "MalformedSignature(" + base::debug_quoted(error.detail) + ")";
    case Kind::UnknownAlgorithm:
      return "UnknownAlgorithm(" + base::debug_quoted(error.detail) + ")";
    case Kind::KeyIdMismatch:
      return "KeyIdMismatch { signed_by: " + base::debug_quoted(error.detail) +
             ", pinned: " + base::debug_quoted(error.pinned) + " }";
    case Kind::FileSignatureInvalid:
      return "FileSignatureInvalid";
    case Kind::TrustedCommentInvalid:
      return "TrustedCommentInvalid";
  }
  return "ReleaseSignatureError(?)";
}

std::string key_id_display(std::span<const uint8_t, 8> key_id) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = key_id.size(); i-- > 0;) {
    out += kHex[key_id[i] >> 4];
    out += kHex[key_id[i] & 0xF];
  }
  return out;
}

std::optional<base::Bytes> b64_decode(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  base::Bytes out;
  out.reserve(text.size() / 4 * 3);
  for (size_t at = 0; at < text.size(); at += 4) {
    std::string_view group = text.substr(at, 4);
    size_t pads = 0;
    while (pads < 4 && group[3 - pads] == '=') ++pads;
    if (pads > 2 || (pads > 0 && at + 4 != text.size())) return std::nullopt;
    uint32_t bits = 0;
    for (size_t i = 0; i < 4 - pads; ++i) {
      int value = sextet(group[i]);
      if (value < 0) return std::nullopt;
      bits |= uint32_t(value) << (18 - 6 * i);
    }
    out.push_back(uint8_t(bits >> 16));
    if (pads < 2) out.push_back(uint8_t(bits >> 8));
    if (pads < 1) out.push_back(uint8_t(bits));
  }
  return out;
}

base::Result<MinisignPublicKey, ReleaseSignatureError> MinisignPublicKey::parse(
    std::string_view text) {
  auto malformed = [](std::string reason) { return refuse(Kind::MalformedKey, std::move(reason)); };
  std::optional<std::string_view> key_line;
  for (std::string_view line : lines_of(text)) {
    line = base::trim(line);
    if (line.empty() || line.starts_with(kUntrustedPrefix)) continue;
    key_line = line;
    break;
  }
  if (!key_line) return malformed("пусто");
  auto bytes = b64_decode(*key_line);
  if (!bytes) return malformed("не base64");
  if (bytes->size() != kKeySize)
    return malformed(std::to_string(bytes->size()) + " байт вместо 42");
  if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') return malformed("алгоритм ключа не Ed");
  MinisignPublicKey key;
  std::copy_n(bytes->begin() + 2, 8, key.key_id_.begin());
  std::copy_n(bytes->begin() + 10, 32, key.public_key_.begin());
  if (!signatures::PublicKey::from_bytes(key.public_key_)) return malformed("не точка кривой");
  return key;
}

base::Result<std::string, ReleaseSignatureError> verify_minisign(const MinisignPublicKey& key,
                                                                 base::ByteView file,
                                                                 base::ByteView signature) {
  auto malformed = [](std::string reason) {
    return refuse(Kind::MalformedSignature, std::move(reason));
  };
  std::string_view text = base::as_text(signature);
  if (!base::valid_utf8(text)) return malformed("не UTF-8");
  std::vector<std::string_view> lines;
  for (std::string_view line : lines_of(text)) {
    if (!base::blank(line)) lines.push_back(line);
  }
  if (lines.size() != 4)
    return malformed(std::to_string(lines.size()) + " непустых строк вместо 4");
  if (!lines[0].starts_with(kUntrustedPrefix)) {
    return malformed("первая строка не «untrusted comment:»");
  }
  if (!lines[2].starts_with(kTrustedPrefix))
    return malformed("третья строка не «trusted comment: »");
  auto blob = b64_decode(base::trim(lines[1]));
  if (!blob) return malformed("подпись не base64");
  if (blob->size() != kBlobSize) {
    return malformed("подпись " + std::to_string(blob->size()) + " байт вместо 74");
  }
  auto global = b64_decode(base::trim(lines[3]));
  if (!global) return malformed("подпись комментария не base64");
  if (global->size() != signatures::kSignatureSize) {
    return malformed("подпись комментария " + std::to_string(global->size()) + " байт вместо 64");
  }

  std::string_view algorithm = base::as_text(base::ByteView(*blob).first(2));
  bool prehashed = algorithm == "ED";
  if (!prehashed && algorithm != "Ed")
    return refuse(Kind::UnknownAlgorithm, base::lossy_utf8(algorithm));
  auto signed_by = std::span<const uint8_t, 8>(blob->data() + 2, 8);
  if (!std::ranges::equal(signed_by, key.key_id())) {
    return refuse(Kind::KeyIdMismatch, key_id_display(signed_by), key_id_display(key.key_id()));
  }

  base::ByteView file_signature = base::ByteView(*blob).subspan(10);
  std::array<uint8_t, 64> digest{};
  if (prehashed) digest = core_crypto::digest::blake2b_512(file);
  if (!verify_strict(key.public_key(), prehashed ? base::ByteView(digest) : file, file_signature)) {
    return refuse(Kind::FileSignatureInvalid);
  }
  std::string trusted(lines[2].substr(kTrustedPrefix.size()));
  base::Bytes global_message(file_signature.begin(), file_signature.end());
  base::append(global_message, base::as_bytes(trusted));
  if (!verify_strict(key.public_key(), global_message, *global)) {
    return refuse(Kind::TrustedCommentInvalid);
  }
  return trusted;
}

}  // namespace messenger_registration::release_signature
