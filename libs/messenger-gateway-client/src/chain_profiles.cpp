/*
 * Holds the table of chains a build accepts and those it has retired, and looks profiles up by
 * genesis hash. A table is made by one of the named constructors and handed once to
 * install_chain_profiles; the free functions then read it through chain_profiles(). Until a table
 * is installed they work on ChainProfiles::none().
 */
#include "messenger_gateway_client/chain_profiles.h"

#include <atomic>

#include "base/result.h"
#include "base/utf8.h"
#include "messenger_registration/network_label.h"

namespace messenger_gateway_client {
namespace {

// Both sides must be exactly 64 characters, so even two empty strings do not match. ASCII case is
// ignored, but the characters are not checked to be hex digits.
bool same_genesis(std::string_view a, std::string_view b) {
  if (a.size() != 64 || b.size() != 64) return false;
  for (size_t i = 0; i < 64; ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Returns a copy of the first match, so the result does not depend on the table's lifetime. Spaces
// are trimmed from the argument alone; a table entry with stray spaces would fail the length test.
std::optional<NetworkProfile> find(const std::vector<NetworkProfile>& profiles,
                                   std::string_view genesis) {
  genesis = base::trim(genesis);
  for (const auto& profile : profiles) {
    if (same_genesis(profile.genesis_hex, genesis)) return profile;
  }
  return std::nullopt;
}

// Written once, before the program's other threads start; never freed.
std::atomic<const ChainProfiles*> installed{nullptr};

}  // namespace

ChainProfiles ChainProfiles::desktop(NetworkProfile accepted, NetworkProfile retired) {
  ChainProfiles profiles;
  profiles.accepted_.push_back(std::move(accepted));
  profiles.retired_.push_back(std::move(retired));
  return profiles;
}

ChainProfiles ChainProfiles::developer(NetworkProfile accepted) {
  ChainProfiles profiles;
  profiles.accepted_.push_back(std::move(accepted));
  return profiles;
}

// The accepted list stays empty, which GatewayClient reads as "any network", while a retired chain
// can still be named in an error.
ChainProfiles ChainProfiles::relay_server(NetworkProfile retired) {
  ChainProfiles profiles;
  profiles.retired_.push_back(std::move(retired));
  return profiles;
}

std::optional<NetworkProfile> ChainProfiles::testnet_profile_for(std::string_view genesis) const {
  return find(accepted_, genesis);
}

std::optional<NetworkProfile> ChainProfiles::retired_testnet_profile_for(
    std::string_view genesis) const {
  return find(retired_, genesis);
}

// Gives "label=genesis" pairs joined by ", ", for use in error texts; an empty table yields a
// sentence instead of an empty string.
std::string ChainProfiles::accepted_genesis_summary() const {
  if (accepted_.empty())
    return "ничего не вкомпилировано (сборка без сетевого профиля: пол задаёт вызывающий)";
  std::string out;
  for (const auto& profile : accepted_) {
    if (!out.empty()) out += ", ";
    out += profile.label + "=" + profile.genesis_hex;
  }
  return out;
}

void install_chain_profiles(ChainProfiles profiles) {
  auto* table = new ChainProfiles(std::move(profiles));
  const ChainProfiles* expected = nullptr;
  // The exchange succeeds only while the pointer is null. A second table is refused because
  // references to the first may already be held.
  if (!installed.compare_exchange_strong(expected, table))
    base::fatal("chain profiles: installed twice");
}

const ChainProfiles& chain_profiles() {
  // The static gives the fallback a lifetime long enough to be returned by reference. The acquire
  // load makes the table's contents visible along with its pointer.
  static const ChainProfiles kNone = ChainProfiles::none();
  const ChainProfiles* table = installed.load(std::memory_order_acquire);
  return table ? *table : kNone;
}

std::optional<NetworkProfile> testnet_profile_for(std::string_view genesis) {
  return chain_profiles().testnet_profile_for(genesis);
}

std::optional<NetworkProfile> retired_testnet_profile_for(std::string_view genesis) {
  return chain_profiles().retired_testnet_profile_for(genesis);
}

std::string accepted_genesis_summary() { return chain_profiles().accepted_genesis_summary(); }

// Judges by the label alone; the installed table is not consulted.
bool build_accepts_network(std::string_view label) {
  using messenger_registration::network_label::ChainNetwork;
  return messenger_registration::network_label::parse_network_label(label) == ChainNetwork::Testnet;
}

}  // namespace messenger_gateway_client
