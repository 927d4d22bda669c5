// The JSON text of a JsonValue, as nlohmann writes it.
#include <ostream>
#include <string>

#include "json_value_data.h"

namespace messenger_app::testing {

std::string JsonValue::dump() const { return data_->value.dump(); }

std::ostream& operator<<(std::ostream& out, const JsonValue& value) {
  return out << (value.is_discarded() ? std::string("(not JSON)") : value.dump());
}

std::string json_quoted(std::string_view text) {
  return nlohmann::ordered_json(std::string(text)).dump();
}

}  // namespace messenger_app::testing
