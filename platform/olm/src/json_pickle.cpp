// Writing pickle trees and reading their fields (json.h).
#include "base/encoding.h"
#include "json.h"

namespace olm::detail {

base::SecretBytes dump_secret_json(Json& tree) {
  std::string text;
  try {
    text = tree.dump();
  } catch (const Json::exception&) {
    // Only invalid UTF-8 makes dump throw, and these trees hold ASCII alone.
    base::fatal("olm: pickle JSON could not be written");
  }
  scrub(tree);
  // The result is filled before the temporary string is wiped; the other way round the pickle
  // would hold wiped bytes.
  base::SecretBytes out(base::as_bytes(text));
  base::wipe(text.data(), text.size());
  return out;
}

// On success the pointer is never null and reaches into the given object, so it lasts only as long
// as that tree is alive and unchanged.
base::Result<const Json*, Error> pickle_field(const Json& object, std::string_view key) {
  if (!object.is_object()) return base::fail(Error::MalformedPickle);
  auto found = object.find(key);
  if (found == object.end()) return base::fail(Error::MalformedPickle);
  return &*found;
}

base::Result<uint32_t, Error> pickle_u32(const Json& value) {
  // The parser stores -1 as a signed number and 1.0 as a float, so both are refused here. The
  // range check below then lets 4294967295 pass and refuses 4294967296.
  if (!value.is_number_unsigned()) return base::fail(Error::MalformedPickle);
  const auto number = value.get<uint64_t>();
  if (number > UINT32_MAX) return base::fail(Error::MalformedPickle);
  return uint32_t(number);
}

base::Result<bool, Error> pickle_bool(const Json& value) {
  if (!value.is_boolean()) return base::fail(Error::MalformedPickle);
  return value.get<bool>();
}

base::Result<base::Secret<32>, Error> pickle_secret(const Json& value) {
  if (!value.is_string()) return base::fail(Error::MalformedPickle);
  auto decoded =
      base::from_base64(value.get_ref<const std::string&>(), base::Base64::StandardUnpadded);
  if (!decoded) return base::fail(Error::MalformedPickle);
  // The verdict on the length is noted first and acted on last, so that the decoded bytes are
  // wiped on both paths. A 31-byte value, for example, is wiped and then refused.
  const bool fits = decoded->size() == 32;
  base::Secret<32> secret;
  if (fits) secret = base::Secret<32>::from(*decoded);
  base::wipe(decoded->data(), decoded->size());
  if (!fits) return base::fail(Error::MalformedPickle);
  return secret;
}

base::Result<Curve25519PublicKey, Error> pickle_public_key(const Json& value) {
  if (!value.is_string()) return base::fail(Error::MalformedPickle);
  auto key = Curve25519PublicKey::from_base64(value.get_ref<const std::string&>());
  // The key's own error is replaced, so that callers see MalformedPickle for any bad field.
  if (!key) return base::fail(Error::MalformedPickle);
  return *key;
}

std::string secret_text(const base::Secret<32>& secret) {
  return base::to_base64(secret.view(), base::Base64::StandardUnpadded);
}

}  // namespace olm::detail
