/*
 * Maps the many spellings of a network name to one ChainNetwork through a fixed table. Input is
 * first normalised, then compared with the table's labels, and parsing and label comparison both
 * go through that one lookup. A new spelling therefore needs just a table row, written in lower
 * case and without the product prefix, or it can never match.
 */
#include "messenger_registration/network_label.h"

#include <array>

#include "base/utf8.h"

namespace messenger_registration::network_label {

namespace {

constexpr std::string_view kProductPrefix = "tavrin-";
constexpr std::string_view kRetireTransitional = "2026-12-01";

constexpr std::array<NetworkSynonym, 8> kSynonyms = {{
    {"testnet", "КАНОН (D-314): имя, которым сеть называется людям и клиентам", std::nullopt,
     ChainNetwork::Testnet},
    {"test",
     "the chain node's own name (chain parameters, RPC); gateways answer with it too. Not ours to "
     "withdraw",
     std::nullopt, ChainNetwork::Testnet},
    {"ttav-closed",
     "transitional: list.chain_id and delegation.chain_id of the closed test network's signed "
     "relay list, until the list is reissued with chain_id \"testnet\"",
     kRetireTransitional, ChainNetwork::Testnet},
    {"ttav-stand1",
     "chain_id of a local test installation's registry, which does not start without it; a reset "
     "keeps the label and changes the chain, which the gateway client's genesis pin tells apart",
     kRetireTransitional, ChainNetwork::Testnet},
    {"mainnet", "КАНОН основной сети", std::nullopt, ChainNetwork::Mainnet},
    {"main", "имя ядра для основной сети", std::nullopt, ChainNetwork::Mainnet},
    {"devnet", "КАНОН сети разработчика", std::nullopt, ChainNetwork::Devnet},
    {"regtest", "имя ядра: так эту же сеть зовёт узел в regtest", std::nullopt,
     ChainNetwork::Devnet},
}};

}  // namespace

std::string_view debug(ChainNetwork network) {
  switch (network) {
    case ChainNetwork::Mainnet:
      return "Mainnet";
    case ChainNetwork::Testnet:
      return "Testnet";
    case ChainNetwork::Devnet:
      return "Devnet";
  }
  return "?";
}

// The names returned for the three networks are themselves table labels, so parse_network_label
// turns them back into the same network.
std::string_view canonical_label(ChainNetwork network) {
  switch (network) {
    case ChainNetwork::Mainnet:
      return "mainnet";
    case ChainNetwork::Testnet:
      return "testnet";
    case ChainNetwork::Devnet:
      return "devnet";
  }
  return "";
}

std::span<const NetworkSynonym> synonyms() { return kSynonyms; }

std::string normalise(std::string_view label) {
  // Trimming comes first so that the prefix is found at the start: " Tavrin-Main " becomes "main".
  // The prefix is removed once, so a doubled one leaves a label the table does not hold.
  std::string out = base::ascii_lower(base::trim(label));
  if (out.starts_with(kProductPrefix)) out.erase(0, kProductPrefix.size());
  return out;
}

// The returned pointer refers to the static table, so it stays valid and must not be freed; null
// means an empty or unknown label.
const NetworkSynonym* synonym_for(std::string_view label) {
  std::string normal = normalise(label);
  if (normal.empty()) return nullptr;
  for (const auto& entry : kSynonyms) {
    if (entry.label == normal) return &entry;
  }
  return nullptr;
}

std::optional<ChainNetwork> parse_network_label(std::string_view label) {
  if (const auto* entry = synonym_for(label)) return entry->network;
  return std::nullopt;
}

// Unknown labels agree with nothing, not even with themselves, while "main" and "mainnet" agree
// because both parse to Mainnet.
bool network_labels_agree(std::string_view a, std::string_view b) {
  auto first = parse_network_label(a);
  auto second = parse_network_label(b);
  return first && second && *first == *second;
}

}  // namespace messenger_registration::network_label
