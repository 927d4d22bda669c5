#include "json.h"

#include <set>
#include <vector>

#include "base/encoding.h"

namespace olm::detail {

base::Result<Json, Error> parse_json(std::string_view text, Error error) {
  std::vector<std::set<std::string>> open_objects;
  bool repeated = false;
  Json::parser_callback_t watch = [&](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
        open_objects.emplace_back();
        break;
      case Json::parse_event_t::object_end:
        open_objects.pop_back();
        break;
      case Json::parse_event_t::key:
        if (!open_objects.back().insert(parsed.get<std::string>()).second) repeated = true;
        break;
      default:
        break;
    }
    return true;
  };
  try {
    Json tree = Json::parse(text.begin(), text.end(), watch);
    if (repeated) {
      scrub(tree);
      return base::fail(error);
    }
    return tree;
  } catch (const Json::exception&) {
    return base::fail(error);
  }
}

base::SecretBytes dump_secret_json(Json& tree) {
  std::string text;
  try {
    text = tree.dump();
  } catch (const Json::exception&) {
    // Only invalid UTF-8 makes dump throw, and these trees hold ASCII alone.
    base::fatal("olm: pickle JSON could not be written");
  }
  scrub(tree);
  base::SecretBytes out(base::as_bytes(text));
  base::wipe(text.data(), text.size());
  return out;
}

void scrub(Json& tree) {
  if (tree.is_string()) {
    auto& text = tree.get_ref<std::string&>();
    base::wipe(text.data(), text.size());
  } else if (tree.is_structured()) {
    for (auto& child : tree) scrub(child);
  }
}

base::Result<const Json*, Error> pickle_field(const Json& object, std::string_view key) {
  if (!object.is_object()) return base::fail(Error::MalformedPickle);
  auto found = object.find(key);
  if (found == object.end()) return base::fail(Error::MalformedPickle);
  return &*found;
}

base::Result<uint32_t, Error> pickle_u32(const Json& value) {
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
  if (!key) return base::fail(Error::MalformedPickle);
  return *key;
}

std::string secret_text(const base::Secret<32>& secret) {
  return base::to_base64(secret.view(), base::Base64::StandardUnpadded);
}

}  // namespace olm::detail
