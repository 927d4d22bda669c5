// The nlohmann value behind a JsonValue, shared by the source files of the test JSON value (its
// building and reading, its text, its comparison) and by no one else. A plain value; any thread.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>

#include "messenger_app/testing/json_value.h"

namespace messenger_app::testing {

// Kept with its members' order, so that keys() gives them as the text had them.
struct JsonValue::Data {
  nlohmann::ordered_json value;
};

std::unique_ptr<JsonValue::Data> json_data(nlohmann::ordered_json value);

}  // namespace messenger_app::testing
