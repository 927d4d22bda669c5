/*
 * Tells which network and kind an address belongs to, and whether it suits the network the app is
 * on. The text before the last '1' is looked up in a prefix table, and the row found decides which
 * checksum must hold. The resulting verdict is then turned into either the address kind or a
 * message for the user.
 */
#include "messenger_onchain_pay/payment_address.h"

#include <array>
#include <optional>

#include "base/overloaded.h"
#include "bech32/bech32.h"

namespace messenger_onchain_pay::payment_address {
namespace {

struct PrefixRow {
  std::string_view prefix;
  PayNetwork network;
  std::optional<AddressKind> kind;  // none: a retired private prefix
};

// Prefixes are compared whole, so "tav" does not catch a "tavp" address and the row order is free.
// Each prefix must appear once, since the first match decides.
constexpr std::array<PrefixRow, 13> kPrefixRows = {{
    {"tu", PayNetwork::Mainnet, AddressKind::UFamily},
    {"ttu", PayNetwork::Testnet, AddressKind::UFamily},
    {"turt", PayNetwork::Regtest, AddressKind::UFamily},
    {"tavp", PayNetwork::Mainnet, AddressKind::Private},
    {"ttavp", PayNetwork::Testnet, AddressKind::Private},
    {"tavrtp", PayNetwork::Regtest, AddressKind::Private},
    {"tav", PayNetwork::Mainnet, AddressKind::Transparent},
    {"ttav", PayNetwork::Testnet, AddressKind::Transparent},
    {"tavrt", PayNetwork::Regtest, AddressKind::Transparent},
    {"tavrinz", PayNetwork::Mainnet, std::nullopt},
    {"ttestz", PayNetwork::Testnet, std::nullopt},
    {"ttestzregtest", PayNetwork::Regtest, std::nullopt},
    {"tregtestsapling", PayNetwork::Regtest, std::nullopt},
}};

// Indexed by the numeric value of PayNetwork, so the order must follow that enum, and the entries
// must agree with the Private rows above.
constexpr std::array<std::string_view, 3> kCurrentPrivatePrefix = {"tavp", "ttavp", "tavrtp"};

// Longer strings than addresses: the private and u-family encodings run past 90 characters.
constexpr size_t kMaxLength = 1023;

}  // namespace

PrefixVerdict address_network(std::string_view address) {
  // The bech32 data alphabet has no '1', so the last one is the separator even if the prefix
  // contains others.
  const auto separator = address.rfind('1');
  if (separator == std::string_view::npos) return Unclaimed{};
  const auto prefix = address.substr(0, separator);
  // The bounds fit the table: "tu" has 2 characters and "tregtestsapling" 15. A longer prefix
  // added there needs a higher bound here.
  if (prefix.size() < 2 || prefix.size() > 15) return Unclaimed{};
  for (const auto& row : kPrefixRows) {
    if (row.prefix != prefix) continue;
    // Answered before any decoding, so a retired prefix is reported as such whatever its checksum.
    if (!row.kind) return Retired{row.prefix, row.network};
    // Transparent addresses carry the Bech32 checksum, the private and u-family ones Bech32m; the
    // prefix alone selects which one is tried.
    const auto encoding = *row.kind == AddressKind::Transparent ? bech32::Encoding::Bech32
                                                                : bech32::Encoding::Bech32m;
    auto decoded = bech32::decode_as(address, encoding, kMaxLength);
    if (!decoded) return BadChecksum{std::string(bech32::display(decoded.error()))};
    return Known{row.network, *row.kind};
  }
  return Unclaimed{};
}

base::Result<AddressKind, std::string> address_for_network(std::string_view address,
                                                           PayNetwork expected) {
  using Answer = base::Result<AddressKind, std::string>;
  return std::visit(
      base::Overloaded{
          [](const Unclaimed&) -> Answer {
            return base::fail(std::string("no network claims this address prefix"));
          },
          [](const BadChecksum& v) -> Answer {
            return base::fail("the address checksum does not hold: " + v.detail);
          },
          [&](const Known& v) -> Answer {
            // A "tav" address with Testnet expected fails here, and the message names both
            // networks.
            if (v.network == expected) return v.kind;
            return base::fail("this address is for " + std::string(display_name(v.network)) +
                              ", and this app is on " + std::string(display_name(expected)));
          },
          [&](const Retired& v) -> Answer {
            // The suggested prefix follows the expected network, not the retired one: a "tavrinz"
            // address checked for Testnet is told to use "ttavp".
            const std::string current(kCurrentPrivatePrefix[static_cast<size_t>(expected)]);
            return base::fail("private address prefix '" + std::string(v.prefix) +
                              "' was retired before 0.3.0 (it was the " +
                              std::string(display_name(v.network)) + " spelling); " +
                              std::string(display_name(expected)) + " uses '" + current +
                              "' — ask for a freshly issued '" + current + "1…' address");
          },
      },
      address_network(address));
}

}  // namespace messenger_onchain_pay::payment_address
