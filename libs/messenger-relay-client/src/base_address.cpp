/*
 * Parses an absolute URL far enough to find its host, then answers questions about that host: its
 * canonical text, whether it is the local machine, and whether it is an onion name. The public
 * functions at the end go through parse, which cuts out the authority, and parse_host, which turns
 * it into one of three host forms. Loopback is judged on that parsed form, not on the text, so
 * different spellings of one address get the same answer. Port, path and user info are dropped.
 * Nothing here resolves names or keeps state between calls.
 */
#include "messenger_relay_client/base_address.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <variant>
#include <vector>

#include "base/utf8.h"

namespace messenger_relay_client {
namespace {

// The parts of a parsed URL that the classification needs.
struct Ipv4 {
  uint32_t address;
};
struct Ipv6 {
  std::array<uint16_t, 8> pieces;
};
struct Name {
  std::string text;  // a domain, or the opaque host of a non-special scheme
};
using Host = std::variant<Ipv4, Ipv6, Name>;

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Callers check is_hex first. Setting bit 0x20 folds 'A'..'F' onto 'a'..'f', so both 'B' and 'b'
// give 11.
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}
char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }

bool forbidden_host_char(char c) {
  // The explicit length 17 is needed because the set begins with a NUL, at which a length-less
  // construction would stop and leave the set empty.
  return std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17).find(c) != std::string_view::npos;
}
bool forbidden_domain_char(char c) {
  return forbidden_host_char(c) || (unsigned char)c <= 0x1F || c == '%' || c == 0x7F;
}

// Takes the text between the brackets. Pieces are written from the left as they are read, and
// whatever follows a "::" is moved to the right end afterwards.
std::optional<Ipv6> parse_ipv6(std::string_view in) {
  std::array<uint16_t, 8> address{};
  size_t piece = 0, at = 0;
  std::optional<size_t> compress;
  // Reading past the end yields NUL, which matches no digit, colon or dot, so the comparisons
  // below need no bounds check of their own.
  auto c = [&](size_t i = 0) -> char { return at + i < in.size() ? in[at + i] : '\0'; };
  auto end = [&] { return at >= in.size(); };
  if (c() == ':') {
    if (c(1) != ':') return std::nullopt;
    at += 2;
    // Holds the index of the first piece after the gap. The gap itself uses up one piece, which
    // stays zero, so "::" always stands for at least one zero piece.
    compress = ++piece;
  }
  while (!end()) {
    if (piece == 8) return std::nullopt;
    if (c() == ':') {
      // A second "::" would make the length of both gaps ambiguous.
      if (compress) return std::nullopt;
      ++at;
      compress = ++piece;
      continue;
    }
    uint32_t value = 0;
    size_t length = 0;
    // Stops after four digits, so the value fits 16 bits; a fifth digit is then neither a colon
    // nor the end and fails the parse below.
    while (length < 4 && !end() && is_hex(c())) {
      value = value * 16 + uint32_t(hex_value(c()));
      ++at;
      ++length;
    }
    if (c() == '.') {
      if (length == 0) return std::nullopt;
      // The digits before the dot were read as hex, so step back and read them again as a decimal
      // octet.
      at -= length;
      // A dotted tail fills two pieces, so it can start at piece 6 at the latest.
      if (piece > 6) return std::nullopt;
      int seen = 0;
      while (!end()) {
        if (seen > 0) {
          if (c() != '.' || seen >= 4) return std::nullopt;
          ++at;
        }
        if (end() || !is_digit(c())) return std::nullopt;
        std::optional<uint32_t> part;
        while (!end() && is_digit(c())) {
          uint32_t digit = uint32_t(c() - '0');
          if (!part) {
            part = digit;
          } else if (*part == 0) {
            // A leading zero is refused here, unlike in a plain IPv4 host, where it selects octal.
            return std::nullopt;
          } else {
            part = *part * 10 + digit;
          }
          if (*part > 255) return std::nullopt;
          ++at;
        }
        address[piece] = uint16_t(address[piece] * 0x100 + *part);
        ++seen;
        if (seen == 2 || seen == 4) ++piece;
      }
      if (seen != 4) return std::nullopt;
      break;
    }
    if (c() == ':') {
      ++at;
      // A single colon at the very end is refused; "1::" passes because its second colon is still
      // to come here.
      if (end()) return std::nullopt;
    } else if (!end()) {
      return std::nullopt;
    }
    address[piece++] = uint16_t(value);
  }
  if (compress) {
    // Moves the pieces read after the gap to the end, last one first. For "::1", compress is 1 and
    // piece is 2, so one swap exchanges address[1] with address[7] and leaves 0:0:0:0:0:0:0:1.
    size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return Ipv6{address};
}

// One dotted part of an IPv4 host in decimal, octal ("0" prefix) or hex ("0x" prefix);
// values are saturated well above anything valid.
std::optional<uint64_t> parse_ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  uint64_t value = 0;
  for (char ch : part) {
    int digit;
    if (radix == 16 && is_hex(ch)) {
      digit = hex_value(ch);
    } else if (is_digit(ch) && ch - '0' < radix) {
      digit = ch - '0';
    } else {
      return std::nullopt;
    }
    // The clamp keeps a long digit string from wrapping round to a small, valid-looking number;
    // 2^40 times 16 still fits in 64 bits.
    value = std::min<uint64_t>(value * uint64_t(radix) + uint64_t(digit), uint64_t(1) << 40);
  }
  return value;
}

// Always returns at least one part, an empty one for empty text, so callers may use back()
// unchecked.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? text.npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// Decides whether a domain must be an IPv4 address. One trailing dot is ignored. A last part of
// digits alone counts even when it is not a valid number, such as "09", so that parse_host refuses
// the host instead of treating it as a name.
bool ends_in_number(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
  return parse_ipv4_number(last).has_value();
}

std::optional<Ipv4> parse_ipv4(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<uint64_t> numbers;
  for (auto part : parts) {
    auto number = parse_ipv4_number(part);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  uint64_t limit = uint64_t(1) << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  uint64_t address = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return Ipv4{uint32_t(address)};
}

// An incomplete or non-hex escape is copied as it stands; in a domain its '%' then makes
// parse_host refuse the host.
std::string percent_decode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
      out += char(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Brackets mean IPv6 under any scheme. Otherwise only special schemes get decoding, lower-casing
// and IPv4 detection; other schemes keep an opaque name, with bytes outside printable ASCII
// percent-encoded.
std::optional<Host> parse_host(std::string_view input, bool special) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return std::nullopt;
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    return Host(*address);
  }
  if (!special) {
    std::string out;
    for (char ch : input) {
      if (forbidden_host_char(ch)) return std::nullopt;
      unsigned char byte = static_cast<unsigned char>(ch);
      if (byte <= 0x1F || byte > 0x7E) {
        static constexpr char kDigits[] = "0123456789ABCDEF";
        out += '%';
        out += kDigits[byte >> 4];
        out += kDigits[byte & 15];
      } else {
        out += ch;
      }
    }
    return Host(Name{out});
  }
  // Decoding comes before the character checks, so an escaped delimiter such as "%2F" is refused
  // like a plain one. It runs once: "%2541" becomes "%41", whose '%' is forbidden.
  std::string domain = percent_decode(input);
  if (domain.empty()) return std::nullopt;
  // Without IDNA only ASCII names are understood; mapping them is lower-casing.
  for (char& ch : domain) {
    if (static_cast<unsigned char>(ch) >= 0x80 || forbidden_domain_char(ch)) return std::nullopt;
    ch = lower(ch);
  }
  if (ends_in_number(domain)) {
    auto address = parse_ipv4(domain);
    if (!address) return std::nullopt;
    return Host(*address);
  }
  return Host(Name{domain});
}

bool is_special(std::string_view scheme) {
  for (std::string_view s : {"ftp", "file", "http", "https", "ws", "wss"})
    if (scheme == s) return true;
  return false;
}

// The host of an absolute URL, nothing when it has none, or a parse failure.
struct Parsed {
  // True with no host means a well-formed URL that names none; callers must test both fields.
  bool ok = false;
  std::optional<Host> host;
};

Parsed parse(std::string_view raw) {
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  std::string text;
  for (char ch : raw)
    if (ch != '\t' && ch != '\n' && ch != '\r') text += ch;

  size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0 || !is_alpha(text[0])) return {};
  std::string scheme;
  for (char ch : std::string_view(text).substr(0, colon)) {
    if (!is_alpha(ch) && !is_digit(ch) && ch != '+' && ch != '-' && ch != '.') return {};
    scheme += lower(ch);
  }
  bool special = is_special(scheme);
  // The views below point into the local text; the returned Host owns its data, so it may outlive
  // them.
  std::string_view rest = std::string_view(text).substr(colon + 1);
  auto slash = [&](char ch) { return ch == '/' || (special && ch == '\\'); };

  // Any number of slashes is accepted here, even none: "https:relay.example" has the host
  // relay.example.
  if (special && scheme != "file") {
    while (!rest.empty() && slash(rest.front())) rest.remove_prefix(1);
  } else if (rest.size() >= 2 && slash(rest[0]) && slash(rest[1])) {
    rest.remove_prefix(2);
  } else {
    // Also reached by a base without a scheme: "relay.example:443" reads as the scheme
    // "relay.example" followed by "443", and so has no host.
    return {.ok = true};
  }
  size_t stop = 0;
  while (stop < rest.size() && !slash(rest[stop]) && rest[stop] != '?' && rest[stop] != '#') ++stop;
  std::string_view authority = rest.substr(0, stop);

  if (scheme == "file") {
    if (authority.empty()) return {.ok = true};
    auto host = parse_host(authority, true);
    if (!host) return {};
    if (auto* name = std::get_if<Name>(&*host); name && name->text == "localhost")
      return {.ok = true};
    return {.ok = true, .host = host};
  }

  bool has_userinfo = false;
  // User info goes before the port is looked for, since it may hold a colon itself. The last '@'
  // counts, so "a@b@c" leaves "c".
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
    has_userinfo = true;
  }
  // The port starts at the first colon outside brackets.
  size_t port_at = std::string_view::npos;
  bool in_brackets = false;
  for (size_t i = 0; i < authority.size(); ++i) {
    if (authority[i] == '[') in_brackets = true;
    if (authority[i] == ']') in_brackets = false;
    if (authority[i] == ':' && !in_brackets) {
      port_at = i;
      break;
    }
  }
  std::string_view host_text = authority.substr(0, port_at);
  if (port_at != std::string_view::npos) {
    std::string_view port = authority.substr(port_at + 1);
    if (!std::all_of(port.begin(), port.end(), is_digit)) return {};
    uint32_t value = 0;
    for (char ch : port) {
      value = value * 10 + uint32_t(ch - '0');
      // Checking after each digit also keeps value from overflowing on a long port. An empty port,
      // as in "host:", passes.
      if (value > 65535) return {};
    }
  }
  if (host_text.empty()) {
    if (special || has_userinfo || port_at != std::string_view::npos) return {};
    return {.ok = true};
  }
  auto host = parse_host(host_text, special);
  if (!host) return {};
  return {.ok = true, .host = host};
}

std::string serialize(const Host& host) {
  if (const auto* name = std::get_if<Name>(&host)) return name->text;
  if (const auto* v4 = std::get_if<Ipv4>(&host)) {
    uint32_t a = v4->address;
    return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 255) + "." +
           std::to_string((a >> 8) & 255) + "." + std::to_string(a & 255);
  }
  const auto& pieces = std::get<Ipv6>(host).pieces;
  // Compress the first longest run of two or more zero pieces.
  size_t best = 8, best_length = 1;
  for (size_t i = 0; i < 8;) {
    size_t j = i;
    while (j < 8 && pieces[j] == 0) ++j;
    // The strict comparison keeps the first of two equally long runs, and the starting length of 1
    // leaves a lone zero piece uncompressed.
    if (j - i > best_length) {
      best = i;
      best_length = j - i;
    }
    i = j == i ? i + 1 : j;
  }
  std::string out;
  static constexpr char kDigits[] = "0123456789abcdef";
  for (size_t i = 0; i < 8; ++i) {
    if (i == best) {
      // The piece before the run has already written one colon, so only a run at the start needs
      // both: 2001:db8::1 is built from "2001:", "db8:", ":" and "1".
      out += i == 0 ? "::" : ":";
      i += best_length - 1;
      continue;
    }
    std::string piece;
    uint16_t value = pieces[i];
    // Runs at least once, so a zero piece prints as "0".
    do {
      piece.insert(piece.begin(), kDigits[value & 15]);
      value = uint16_t(value >> 4);
    } while (value != 0);
    out += piece;
    if (i != 7) out += ':';
  }
  return out;
}

}  // namespace

std::optional<std::string> base_host(std::string_view base) {
  auto parsed = parse(base);
  if (!parsed.ok || !parsed.host) return std::nullopt;
  std::string text = serialize(*parsed.host);
  // Names under non-special schemes come out of parse_host with their case unchanged, so they are
  // lowered here; base_is_onion relies on it.
  for (char& ch : text) ch = lower(ch);
  return text;
}

bool base_is_loopback(std::string_view base) {
  auto parsed = parse(base);
  if (!parsed.ok || !parsed.host) return false;
  if (const auto* name = std::get_if<Name>(&*parsed.host)) {
    if (name->text.size() != 9) return false;
    for (size_t i = 0; i < 9; ++i)
      if (lower(name->text[i]) != "localhost"[i]) return false;
    return true;
  }
  if (const auto* v4 = std::get_if<Ipv4>(&*parsed.host)) return (v4->address >> 24) == 127;
  return std::get<Ipv6>(*parsed.host).pieces == std::array<uint16_t, 8>{0, 0, 0, 0, 0, 0, 0, 1};
}

bool base_is_onion(std::string_view base) {
  auto host = base_host(base);
  return host && host->ends_with(".onion");
}

std::string normalize_relay_url(std::string_view text) {
  constexpr std::string_view kHttp = "http://";
  std::string_view trimmed = base::trim(text);
  if (trimmed.empty()) return {};
  if (trimmed.starts_with(kHttp)) {
    // Judged on the host a URL parser sees, so "http://127.0.0.1:80@relay.example" (whose host
    // is relay.example) is not taken for the local machine.
    if (base_is_loopback(trimmed)) return std::string(trimmed);
    return "https://" + std::string(trimmed.substr(kHttp.size()));
  }
  if (trimmed.find("://") != std::string_view::npos) return std::string(trimmed);
  return "https://" + std::string(trimmed);
}

}  // namespace messenger_relay_client
