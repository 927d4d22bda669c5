// The comparison of two JsonValues: as JSON values, whatever their objects' members' order and
// their numbers' types.
#include <algorithm>
#include <cmath>

#include "json_value_data.h"

namespace messenger_app::testing {

namespace {

using Json = nlohmann::ordered_json;

// A double that JSON text cannot hold (NaN, an infinity) counts as the null it is written as.
const Json& as_written(const Json& value) {
  static const Json null;
  return value.is_number_float() && !std::isfinite(value.get<double>()) ? null : value;
}

bool same(const Json& a, const Json& b) {
  if (a.is_object() && b.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto member = a.begin(); member != a.end(); ++member) {
      const auto other = b.find(member.key());
      if (other == b.end() || !same(*member, *other)) return false;
    }
    return true;
  }
  if (a.is_array() && b.is_array()) return std::equal(a.begin(), a.end(), b.begin(), b.end(), same);
  return as_written(a) == as_written(b);
}

}  // namespace

bool operator==(const JsonValue& a, const JsonValue& b) {
  if (a.is_discarded() || b.is_discarded()) return false;
  return same(a.data_->value, b.data_->value);
}

}  // namespace messenger_app::testing
