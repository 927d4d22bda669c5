/*
 * Encodes and decodes two kinds of MLS payload, each starting with its own magic. A control
 * payload continues with a JSON object whose single member name selects one of four variants; the
 * form structs give each variant one field list for both writing and reading. An application
 * payload is binary: magic, two-byte group id length, group id, message. Both parsers return
 * nullopt for input that does not fit the layout.
 */
#include "messenger_app/mls/payloads.h"

#include "json/codec.h"

namespace messenger_app::mls {

namespace {

// The wire records of the four variants, fields in their JSON order.
struct KpRequestForm {
  // Written as the member name and compared as the tag on reading, so a changed name is no longer
  // understood by peers using the old one.
  static constexpr std::string_view kJsonName = "KpRequest";
  MlsCtrl::KpRequest& c;
  template <class V>
  void fields(V& v) {
    v("gid", c.gid);
    v("name", c.name);
  }
};
struct KeyPackageForm {
  static constexpr std::string_view kJsonName = "KeyPackage";
  MlsCtrl::KeyPackage& c;
  template <class V>
  void fields(V& v) {
    v("gid", c.gid);
    v("kp", c.kp);
  }
};
struct WelcomeForm {
  static constexpr std::string_view kJsonName = "Welcome";
  MlsCtrl::Welcome& c;
  template <class V>
  void fields(V& v) {
    v("gid", c.gid);
    v("name", c.name);
    v("welcome", c.welcome);
  }
};
struct CommitForm {
  static constexpr std::string_view kJsonName = "Commit";
  MlsCtrl::Commit& c;
  template <class V>
  void fields(V& v) {
    v("gid", c.gid);
    v("commit", c.commit);
  }
};

// The overloads pick the form from the variant's static type. The form is a local, so `fn` must
// return a value and keep no reference to it.
template <class Fn>
auto with_form(MlsCtrl::KpRequest& c, Fn&& fn) {
  KpRequestForm f{c};
  return fn(f);
}
template <class Fn>
auto with_form(MlsCtrl::KeyPackage& c, Fn&& fn) {
  KeyPackageForm f{c};
  return fn(f);
}
template <class Fn>
auto with_form(MlsCtrl::Welcome& c, Fn&& fn) {
  WelcomeForm f{c};
  return fn(f);
}
template <class Fn>
auto with_form(MlsCtrl::Commit& c, Fn&& fn) {
  CommitForm f{c};
  return fn(f);
}

// Reads the variant named `tag` into `ctrl`; false for an unknown name or a bad record.
bool read_variant(wire_json::Reader& r, std::string_view tag, MlsCtrl& ctrl) {
  // `alternative` arrives default-constructed and is filled in place through its form. `ctrl` is
  // assigned only after the record was read, so a bad record leaves it unchanged.
  auto read_as = [&](auto alternative) {
    bool read = with_form(
        alternative, [&](auto& form) { return bool(wire_json::detail::read_record(r, form)); });
    if (read) ctrl.value = std::move(alternative);
    return read;
  };
  if (tag == KpRequestForm::kJsonName) return read_as(MlsCtrl::KpRequest{});
  if (tag == KeyPackageForm::kJsonName) return read_as(MlsCtrl::KeyPackage{});
  if (tag == WelcomeForm::kJsonName) return read_as(MlsCtrl::Welcome{});
  if (tag == CommitForm::kJsonName) return read_as(MlsCtrl::Commit{});
  return false;
}

bool starts_with(base::ByteView bytes, std::string_view magic) {
  return bytes.size() >= magic.size() && base::as_text(bytes.first(magic.size())) == magic;
}

}  // namespace

base::Bytes ctrl_plaintext(const MlsCtrl& ctrl) {
  base::Bytes out = base::to_bytes(kCtrlMagic);
  // The forms hold non-const references, so they are bound to a copy and not to the const
  // argument.
  MlsCtrl copy = ctrl;
  std::string json = std::visit(
      [](auto& alternative) {
        return with_form(alternative, [](auto& form) {
          using Form = std::decay_t<decltype(form)>;
          return "{\"" + std::string(Form::kJsonName) + "\":" + wire_json::to_json(form) + "}";
        });
      },
      copy.value);
  base::append(out, base::as_bytes(json));
  return out;
}

std::optional<MlsCtrl> parse_ctrl(base::ByteView payload) {
  if (!starts_with(payload, kCtrlMagic)) return std::nullopt;
  wire_json::Reader r(base::as_text(payload.subspan(kCtrlMagic.size())));
  std::string_view tag;
  // A reader error counts as no member here and as an extra member in the check after the variant,
  // so either way the result is nullopt.
  if (!r.begin_object() || !r.next_member(tag).value_or(false)) return std::nullopt;
  MlsCtrl ctrl;
  if (!read_variant(r, tag, ctrl)) return std::nullopt;
  if (r.next_member(tag).value_or(true)) return std::nullopt;  // one variant only
  if (!r.finish()) return std::nullopt;
  return ctrl;
}

base::Bytes app_payload(base::ByteView gid, base::ByteView message) {
  // A longer id would lose its high bits in the two length bytes: 0x10001 would be written as 1.
  if (gid.size() > 0xFFFF) base::fatal("MLS group id length");
  base::Bytes out = base::to_bytes(kAppMagic);
  // High byte first: a 300-byte id gives 0x01, 0x2C, which `parse_app` turns back into 256 + 44 =
  // 300.
  out.push_back(uint8_t(gid.size() >> 8));
  out.push_back(uint8_t(gid.size()));
  base::append(out, gid);
  base::append(out, message);
  return out;
}

std::optional<AppPayload> parse_app(base::ByteView payload) {
  constexpr size_t kHead = kAppMagic.size() + 2;
  if (payload.size() < kHead || !starts_with(payload, kAppMagic)) return std::nullopt;
  // The fixed positions 8 and 9 rely on `kAppMagic` being eight bytes long.
  const size_t n = (size_t(payload[8]) << 8) | payload[9];
  // The size check above keeps this subtraction from wrapping. When exactly `n` bytes remain, the
  // message is empty.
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
