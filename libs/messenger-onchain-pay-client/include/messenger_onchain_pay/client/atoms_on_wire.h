// Amounts of atoms in payment gateway answers: the canonical decimal text (one spelling per
// number) or a JSON integer of the form's range, never a fraction, in an unsigned form for
// output values and a signed form for history differences. Pure functions and stateless field
// forms; any thread.
#pragma once

#include <cstdint>
#include <string_view>
#include <type_traits>

#include "base/result.h"
#include "json/error.h"
#include "json/reader.h"
#include "json/writer.h"

namespace messenger_onchain_pay::client {

enum class AtomsWireError : uint8_t { Empty = 0, NotDecimal = 1, OutOfRange = 2, NotCanonical = 3 };

std::string_view display(AtomsWireError error);

// Digits only, no leading zero except "0" itself, at most 2^64 - 1.
base::Result<uint64_t, AtomsWireError> atoms_from_decimal_str(std::string_view text);
// The unsigned rule after an optional "-"; "-0" is not canonical and the magnitude is at most
// 2^63 - 1, so the smallest value is -(2^63 - 1).
base::Result<int64_t, AtomsWireError> signed_atoms_from_decimal_str(std::string_view text);

base::Result<void, wire_json::JsonError> read_atoms(wire_json::Reader& r, uint64_t& atoms);
base::Result<void, wire_json::JsonError> read_atoms(wire_json::Reader& r, int64_t& atoms);

// The field form of an amount, v("valueSat", value_sat, atoms_unsigned); written as its
// canonical decimal text.
template <class T>
struct AtomsOnWire {
  static_assert(std::is_same_v<T, uint64_t> || std::is_same_v<T, int64_t>);
  static void write(wire_json::Writer& w, T atoms);
  static base::Result<void, wire_json::JsonError> read(wire_json::Reader& r, T& atoms) {
    return read_atoms(r, atoms);
  }
};
inline constexpr AtomsOnWire<uint64_t> atoms_unsigned{};
inline constexpr AtomsOnWire<int64_t> atoms_signed{};

}  // namespace messenger_onchain_pay::client
