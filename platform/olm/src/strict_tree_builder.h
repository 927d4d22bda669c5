// The tree builder under parse_json: it builds an ordered tree from nlohmann's parse events as
// nlohmann's own builder does, and notes a key that comes twice within one object, which
// nlohmann would let overwrite the first. Internal to platform_olm; one builder per parse.
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <vector>

#include "json.h"

namespace olm::detail {

class StrictTreeBuilder final : public nlohmann::json_sax<Json> {
 public:
  explicit StrictTreeBuilder(Json& root) : root_(root) {}

  bool repeated() const { return repeated_; }

  bool null() override;
  bool boolean(bool value) override;
  bool number_integer(number_integer_t value) override;
  bool number_unsigned(number_unsigned_t value) override;
  bool number_float(number_float_t value, const string_t&) override;
  bool string(string_t& value) override;
  bool binary(binary_t& value) override;

  bool start_object(std::size_t) override;
  bool key(string_t& key) override;
  bool end_object() override;
  bool start_array(std::size_t) override;
  bool end_array() override;

  bool parse_error(std::size_t, const std::string&, const Json::exception&) override;

 private:
  // Places a value where the text has it: the root, the next element, or the member just named.
  // Only the innermost open value changes, so the pointers to those around it stay valid.
  Json* put(Json value);

  Json& root_;
  std::vector<Json*> open_;
  std::vector<std::set<std::string>> keys_;  // keys seen so far, for each open object or array
  Json* member_ = nullptr;
  bool repeated_ = false;
};

}  // namespace olm::detail
