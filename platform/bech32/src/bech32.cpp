/*
 * Reads and writes bech32 and bech32m strings, and the segwit addresses built on them. Decoding
 * runs through split, which checks the text, cuts it at the separator and hands back the checksum
 * residue; decode and decode_as then judge that residue against the constants. Encoding goes the
 * other way, from a checked prefix and 5-bit values to text with six checksum characters. The
 * address functions sit on top: they regroup program bytes with convert_bits and tie version 0 to
 * bech32 and later versions to bech32m.
 */
#include "bech32/bech32.h"

#include <array>

namespace bech32 {
namespace {

// A character's position is its 5-bit value, so q is 0 and l is 31. The characters 1, b, i and o
// are absent.
constexpr std::string_view kAlphabet = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";
constexpr uint32_t kBech32Constant = 1;
constexpr uint32_t kBech32mConstant = 0x2bc830a3;
constexpr size_t kChecksumLength = 6;

uint32_t constant_of(Encoding encoding) {
  return encoding == Encoding::Bech32 ? kBech32Constant : kBech32mConstant;
}

// Runs the checksum over 5-bit values. The state is 30 bits wide, six values of five bits, and
// starts at 1 so that leading zeros count.
uint32_t polymod(base::ByteView values, uint32_t chk = 1) {
  constexpr std::array<uint32_t, 5> kGenerator = {0x3b6a57b2, 0x26508e6d, 0x1ea119fa, 0x3d4233dd,
                                                  0x2a1462b3};
  for (uint8_t v : values) {
    // The five bits about to be shifted out choose which generator words are mixed back in; the
    // mask keeps the rest within 30 bits after the shift.
    const uint32_t top = chk >> 25;
    chk = ((chk & 0x1ffffff) << 5) ^ v;
    for (int i = 0; i < 5; ++i)
      if ((top >> i) & 1) chk ^= kGenerator[i];
  }
  return chk;
}

// Spreads each character over two values, the high three bits first for the whole prefix, then a
// zero, then the low five bits. For "a" (0x61) that gives 3, 0, 1. Both encoding and decoding must
// feed the prefix in this form.
base::Bytes expand_hrp(std::string_view hrp) {
  base::Bytes out;
  out.reserve(hrp.size() * 2 + 1);
  for (char c : hrp) out.push_back(static_cast<uint8_t>(c) >> 5);
  out.push_back(0);
  for (char c : hrp) out.push_back(static_cast<uint8_t>(c) & 31);
  return out;
}

// Returns -1 for a character outside the alphabet. Upper case is not found either, so split folds
// the letter first.
int alphabet_index(char c) {
  const auto at = kAlphabet.find(c);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Splits and checks everything but the checksum constant; returns the residue of the checksum.
base::Result<Decoded, Error> split(std::string_view text, size_t max_length, uint32_t& residue) {
  if (text.size() > max_length) return base::fail(Error::TooLong);
  bool has_lower = false, has_upper = false;
  for (char c : text) {
    // char may be signed, so bytes from 0x80 up would compare as negative without the cast.
    const auto u = static_cast<unsigned char>(c);
    if (u < 33 || u > 126) return base::fail(Error::HrpCharacter);
    has_lower |= c >= 'a' && c <= 'z';
    has_upper |= c >= 'A' && c <= 'Z';
  }
  if (has_lower && has_upper) return base::fail(Error::MixedCase);
  // The last "1" separates, because a prefix may contain "1" while the data alphabet does not.
  const auto separator = text.rfind('1');
  if (separator == std::string_view::npos) return base::fail(Error::NoSeparator);
  if (separator == 0) return base::fail(Error::EmptyHrp);
  // The encoding is not known yet: the callers set it once they have judged the residue.
  Decoded out{};
  for (char c : text.substr(0, separator)) out.hrp.push_back(lower(c));
  for (char c : text.substr(separator + 1)) {
    const int v = alphabet_index(lower(c));
    if (v < 0) return base::fail(Error::DataCharacter);
    out.data.push_back(static_cast<uint8_t>(v));
  }
  // Exactly six is enough, and then the data is empty once the checksum is removed.
  if (out.data.size() < kChecksumLength) return base::fail(Error::TooShort);
  auto values = expand_hrp(out.hrp);
  base::append(values, out.data);
  // The checksum values are included on purpose: over a sound string the result is the constant of
  // its encoding.
  residue = polymod(values);
  out.data.resize(out.data.size() - kChecksumLength);
  return out;
}

}  // namespace

std::string_view display(Error error) {
  switch (error) {
    case Error::TooLong:
      return "string is too long";
    case Error::HrpCharacter:
      return "character outside US-ASCII 33..126";
    case Error::MixedCase:
      return "mixed upper and lower case";
    case Error::NoSeparator:
      return "no separator '1'";
    case Error::EmptyHrp:
      return "empty human-readable part";
    case Error::DataCharacter:
      return "invalid data character";
    case Error::TooShort:
      return "checksum too short";
    case Error::BadChecksum:
      return "invalid checksum";
    case Error::WrongEncoding:
      return "wrong checksum variant for the witness version";
    case Error::NonZeroPadding:
      return "invalid padding";
    case Error::WitnessVersion:
      return "invalid witness version";
    case Error::ProgramLength:
      return "invalid witness program length";
  }
  return "unknown bech32 error";
}

base::Result<Decoded, Error> decode(std::string_view text, size_t max_length) {
  uint32_t residue = 0;
  auto out = TRY(split(text, max_length, residue));
  if (residue == kBech32Constant)
    out.encoding = Encoding::Bech32;
  else if (residue == kBech32mConstant)
    out.encoding = Encoding::Bech32m;
  else
    return base::fail(Error::BadChecksum);
  return out;
}

base::Result<Decoded, Error> decode_as(std::string_view text, Encoding encoding,
                                       size_t max_length) {
  uint32_t residue = 0;
  auto out = TRY(split(text, max_length, residue));
  if (residue != constant_of(encoding)) return base::fail(Error::BadChecksum);
  out.encoding = encoding;
  return out;
}

base::Result<void, Error> check_hrp(std::string_view hrp) {
  if (hrp.empty()) return base::fail(Error::EmptyHrp);
  // 90 less the separator and six checksum characters leaves 83.
  if (hrp.size() > kAddressMaxLength - 1 - kChecksumLength) return base::fail(Error::TooLong);
  for (char c : hrp) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 33 || u > 126 || (c >= 'A' && c <= 'Z')) return base::fail(Error::HrpCharacter);
  }
  return base::ok();
}

base::Result<std::string, Error> encode(std::string_view hrp, base::ByteView data,
                                        Encoding encoding) {
  TRY(check_hrp(hrp));
  // The total is held to 90 characters here, with no way to raise the limit as decode has.
  if (hrp.size() + 1 + data.size() + kChecksumLength > kAddressMaxLength)
    return base::fail(Error::TooLong);
  auto values = expand_hrp(hrp);
  for (uint8_t v : data) {
    if (v > 31) return base::fail(Error::DataCharacter);
    values.push_back(v);
  }
  // Six zeros hold the place of the checksum, so the residue XORed with the constant is what must
  // be written there.
  values.insert(values.end(), kChecksumLength, 0);
  const uint32_t checksum = polymod(values) ^ constant_of(encoding);
  std::string out(hrp);
  out.push_back('1');
  for (uint8_t v : data) out.push_back(kAlphabet[v]);
  // Takes the 30 bits from the top, five at a time: shifts of 25, 20, down to 0.
  for (size_t i = 0; i < kChecksumLength; ++i)
    out.push_back(kAlphabet[(checksum >> (5 * (kChecksumLength - 1 - i))) & 31]);
  return out;
}

// Collects bits in an accumulator and emits a value whenever to_bits are ready. With padding, 0xff
// from 8 to 5 bits gives 31, then the last three ones shifted up to 28. Back from 5 to 8, the pair
// 31, 28 gives 0xff and two zero bits, which are accepted.
base::Result<base::Bytes, Error> convert_bits(base::ByteView data, int from_bits, int to_bits,
                                              bool pad) {
  uint32_t accumulator = 0;
  int bits = 0;
  const uint32_t max_value = (1u << to_bits) - 1;
  base::Bytes out;
  out.reserve(data.size() * from_bits / to_bits + 1);
  for (uint8_t v : data) {
    if (v >> from_bits) return base::fail(Error::DataCharacter);
    // At most to_bits - 1 bits wait when from_bits more arrive, so the mask keeps all that are
    // still needed and stops old ones from piling up.
    accumulator = ((accumulator << from_bits) | v) & ((1u << (from_bits + to_bits - 1)) - 1);
    bits += from_bits;
    while (bits >= to_bits) {
      bits -= to_bits;
      out.push_back(static_cast<uint8_t>((accumulator >> bits) & max_value));
    }
  }
  if (pad) {
    if (bits > 0)
      out.push_back(static_cast<uint8_t>((accumulator << (to_bits - bits)) & max_value));
  } else if (bits >= from_bits || ((accumulator << (to_bits - bits)) & max_value) != 0) {
    // from_bits or more left over means a surplus input value that adds no byte; fewer must all be
    // zero, or several strings would decode to the same program.
    return base::fail(Error::NonZeroPadding);
  }
  return out;
}

base::Result<WitnessProgram, Error> decode_segwit_address(std::string_view text) {
  auto decoded = TRY(decode(text));
  // The data can be empty, so that is tested before the first value is read as the version.
  if (decoded.data.empty() || decoded.data[0] > 16) return base::fail(Error::WitnessVersion);
  const uint8_t version = decoded.data[0];
  auto program = TRY(convert_bits(base::ByteView(decoded.data).subspan(1), 5, 8, /*pad=*/false));
  if (program.size() < 2 || program.size() > 40) return base::fail(Error::ProgramLength);
  if (version == 0 && program.size() != 20 && program.size() != 32)
    return base::fail(Error::ProgramLength);
  const auto expected = version == 0 ? Encoding::Bech32 : Encoding::Bech32m;
  // Compared last, so an address with a bad length and the wrong checksum variant is reported for
  // its length.
  if (decoded.encoding != expected) return base::fail(Error::WrongEncoding);
  return WitnessProgram{std::move(decoded.hrp), version, std::move(program)};
}

base::Result<std::string, Error> encode_segwit_address(std::string_view hrp, uint8_t version,
                                                       base::ByteView program) {
  if (version > 16) return base::fail(Error::WitnessVersion);
  if (program.size() < 2 || program.size() > 40 ||
      (version == 0 && program.size() != 20 && program.size() != 32))
    return base::fail(Error::ProgramLength);
  // The version stays a single 5-bit value in front; only the program is regrouped.
  base::Bytes data{version};
  base::append(data, TRY(convert_bits(program, 8, 5, /*pad=*/true)));
  return encode(hrp, data, version == 0 ? Encoding::Bech32 : Encoding::Bech32m);
}

}  // namespace bech32
