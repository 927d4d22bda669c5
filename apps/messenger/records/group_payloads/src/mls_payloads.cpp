/*
 * Writes and reads the two MLS payloads and words the errors of MLS operations. A control is
 * wrapped in an object whose single key names its variant, and reading uses that key to choose the
 * record type. An application payload is cut by its length field, with the message taking whatever
 * follows the id.
 */
#include "messenger_app/mls/payloads.h"

#include "json/codec.h"

namespace messenger_app::mls {

namespace {

// Reads the variant named `tag` into `ctrl`; false for an unknown name or a bad record.
bool read_variant(wire_json::Reader& r, std::string_view tag, MlsCtrl& ctrl) {
  // Each alternative is filled as a separate value and moved into `ctrl` only once complete, so a
  // failed read leaves `ctrl` unchanged.
  auto read_as = [&](auto alternative) {
    if (!wire_json::detail::read_record(r, alternative)) return false;
    ctrl.value = std::move(alternative);
    return true;
  };
  if (tag == MlsCtrl::KpRequest::kJsonName) return read_as(MlsCtrl::KpRequest{});
  if (tag == MlsCtrl::KeyPackage::kJsonName) return read_as(MlsCtrl::KeyPackage{});
  if (tag == MlsCtrl::Welcome::kJsonName) return read_as(MlsCtrl::Welcome{});
  if (tag == MlsCtrl::Commit::kJsonName) return read_as(MlsCtrl::Commit{});
  return false;
}

bool starts_with(base::ByteView bytes, std::string_view magic) {
  // The size is tested first because first() needs that many bytes to be present.
  return bytes.size() >= magic.size() && base::as_text(bytes.first(magic.size())) == magic;
}

}  // namespace

base::Bytes ctrl_plaintext(const MlsCtrl& ctrl) {
  base::Bytes out = base::to_bytes(kCtrlMagic);
  std::string json = std::visit(
      [](const auto& alternative) {
        using Variant = std::decay_t<decltype(alternative)>;
        // Gives for example {"Commit":{...}}. The name goes in unescaped, so a kJsonName must need
        // no JSON escaping.
        return "{\"" + std::string(Variant::kJsonName) + "\":" + wire_json::to_json(alternative) +
               "}";
      },
      ctrl.value);
  base::append(out, base::as_bytes(json));
  return out;
}

std::optional<MlsCtrl> parse_ctrl(base::ByteView payload) {
  if (!starts_with(payload, kCtrlMagic)) return std::nullopt;
  wire_json::Reader r(base::as_text(payload.subspan(kCtrlMagic.size())));
  std::string_view tag;
  // value_or(false) treats a reader error like an empty object: both are refused.
  if (!r.begin_object() || !r.next_member(tag).value_or(false)) return std::nullopt;
  MlsCtrl ctrl;
  if (!read_variant(r, tag, ctrl)) return std::nullopt;
  // The default is reversed here, so that a reader error is refused just as a second key is.
  if (r.next_member(tag).value_or(true)) return std::nullopt;  // one variant only
  if (!r.finish()) return std::nullopt;
  return ctrl;
}

base::Bytes app_payload(base::ByteView gid, base::ByteView message) {
  // Two bytes cannot hold a greater length: 65,536 would be written as 0 and the id read back as
  // part of the message.
  if (gid.size() > 0xFFFF) base::fatal("MLS group id length");
  base::Bytes out = base::to_bytes(kAppMagic);
  // High byte first: a 300-byte id is written as 0x01 0x2C.
  out.push_back(uint8_t(gid.size() >> 8));
  out.push_back(uint8_t(gid.size()));
  base::append(out, gid);
  base::append(out, message);
  return out;
}

std::optional<AppPayload> parse_app(base::ByteView payload) {
  constexpr size_t kHead = kAppMagic.size() + 2;
  if (payload.size() < kHead || !starts_with(payload, kAppMagic)) return std::nullopt;
  const size_t n = (size_t(payload[8]) << 8) | payload[9];
  // Subtracting cannot wrap, since the size is at least kHead, which is 10. A 15-byte payload has
  // 5 bytes left: a length of 6 is refused, 5 gives an empty message.
  if (payload.size() - kHead < n) return std::nullopt;
  auto gid = payload.subspan(kHead, n);
  auto message = payload.subspan(kHead + n);
  return AppPayload{{gid.begin(), gid.end()}, {message.begin(), message.end()}};
}

std::string display(const MlsInputError& error) {
  using Kind = MlsInputError::Kind;
  switch (error.kind) {
    case Kind::CiphersuiteRefused:
      return "MLS ciphersuite refused: " + std::to_string(error.cipher_suite);
    case Kind::Ed25519Required:
      return "MLS requires an Ed25519 signature key";
    case Kind::Validation:
      return "MLS validation: " + std::string(::mls::display(error.cause));
    case Kind::KeyPackageValidation:
      return "MLS KeyPackage validation: " + std::string(::mls::display(error.cause));
    case Kind::Other:
      return error.text;
  }
  return error.text;
}

}  // namespace messenger_app::mls
