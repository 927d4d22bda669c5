// Amounts on the gateway wire: an atom count (u64) written as one canonical decimal string, and
// the JSON field forms that read it strictly (string only) or leniently (string or a
// non-negative JSON integer). Pure functions and stateless forms; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "json/error.h"
#include "json/reader.h"
#include "json/writer.h"

namespace messenger_gateway_client {

enum class SatWireError : uint8_t { Empty, NotDecimal, Overflow, LeadingZero };

std::string_view display(SatWireError error);
// "Empty", "NotDecimal", "Overflow", "LeadingZero".
std::string_view debug(SatWireError error);

// Digits only, no leading zero except "0" itself, at most 2^64 - 1.
base::Result<uint64_t, SatWireError> sat_from_decimal_str(std::string_view text);

// Reads one amount value; a refusal names the offending input. Null is never an amount: an
// optional amount field takes null before this is asked.
base::Result<void, wire_json::JsonError> read_sat(wire_json::Reader& r, uint64_t& amount,
                                                  bool accepts_json_integer);

// The field form of one amount: v("price_sat", price_sat, sat_strict). The strict form writes
// the decimal string it reads; the lenient form writes a JSON integer, as the program writes
// the records whose amounts it reads leniently.
template <bool kAcceptsJsonInteger>
struct SatOnWire {
  static constexpr bool accepts_json_integer = kAcceptsJsonInteger;

  static void write(wire_json::Writer& w, uint64_t amount) {
    if constexpr (kAcceptsJsonInteger) {
      w.unsigned_integer(amount);
    } else {
      w.string(std::to_string(amount));
    }
  }
  static base::Result<void, wire_json::JsonError> read(wire_json::Reader& r, uint64_t& amount) {
    return read_sat(r, amount, kAcceptsJsonInteger);
  }
};
inline constexpr SatOnWire<false> sat_strict{};
inline constexpr SatOnWire<true> sat_lenient{};

}  // namespace messenger_gateway_client
