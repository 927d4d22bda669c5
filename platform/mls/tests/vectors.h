// Loading of the official interoperability vectors kept under tests/vectors, and hex helpers.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "base/bytes.h"
#include "base/encoding.h"
#include "base/result.h"

namespace mls::testing {

inline nlohmann::json load_vectors(const std::string& name) {
  std::ifstream in("tests/vectors/" + name, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  if (!in.good() && !in.eof()) ADD_FAILURE() << "cannot read " << name;
  return nlohmann::json::parse(buffer.str());
}

inline base::Bytes hex(const nlohmann::json& value) {
  return MUST(base::from_hex(value.get<std::string>()));
}
inline base::Bytes hex(const char* text) { return MUST(base::from_hex(text)); }
inline std::string hex_of(base::ByteView bytes) { return base::to_hex(bytes); }

}  // namespace mls::testing
