// Bech32 and bech32m strings and the segwit addresses written in them: checksums, the character
// set, single letter case, lengths, and the witness version and program rules. Pure functions;
// any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"

namespace bech32 {

enum class Encoding : uint8_t { Bech32, Bech32m };

enum class Error : uint8_t {
  TooLong,         // over the length limit
  HrpCharacter,    // a character outside US-ASCII 33..126, or an upper-case prefix to encode
  MixedCase,       // upper and lower case letters together
  NoSeparator,     // no "1"
  EmptyHrp,        // nothing before the last "1"
  DataCharacter,   // a data character outside the 32-letter alphabet
  TooShort,        // fewer than six checksum characters
  BadChecksum,     // the checksum holds under neither constant (or not the one asked for)
  WrongEncoding,   // bech32 where bech32m belongs, or the other way round
  NonZeroPadding,  // more than four padding bits, or padding bits that are not zero
  WitnessVersion,  // no version, or a version above 16
  ProgramLength,   // a program outside 2..40 bytes, or a version-0 program of neither 20 nor 32
};

std::string_view display(Error error);

// Segwit addresses are at most 90 characters; other bech32-family strings may allow more.
inline constexpr size_t kAddressMaxLength = 90;

struct Decoded {
  std::string hrp;   // lower case
  base::Bytes data;  // 5-bit values, checksum removed
  Encoding encoding;
};

// Decodes a string whose checksum holds under either constant; the constant found is returned.
base::Result<Decoded, Error> decode(std::string_view text, size_t max_length = kAddressMaxLength);
// Decodes a string that must carry the given checksum.
base::Result<Decoded, Error> decode_as(std::string_view text, Encoding encoding,
                                       size_t max_length = kAddressMaxLength);

// A prefix fit for encoding: 1 to 83 characters of US-ASCII 33..126, no upper-case letter.
base::Result<void, Error> check_hrp(std::string_view hrp);
// Encodes 5-bit values under a checked prefix, in lower case.
base::Result<std::string, Error> encode(std::string_view hrp, base::ByteView data,
                                        Encoding encoding);

// Regroups bits between widths (8 to 5 with padding, 5 to 8 without).
base::Result<base::Bytes, Error> convert_bits(base::ByteView data, int from_bits, int to_bits,
                                              bool pad);

struct WitnessProgram {
  std::string hrp;  // lower case
  uint8_t version;
  base::Bytes program;
};

// Any prefix; the caller decides which prefixes it takes.
base::Result<WitnessProgram, Error> decode_segwit_address(std::string_view text);
base::Result<std::string, Error> encode_segwit_address(std::string_view hrp, uint8_t version,
                                                       base::ByteView program);

}  // namespace bech32
