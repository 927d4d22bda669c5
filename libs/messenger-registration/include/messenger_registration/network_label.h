// Which chain network a network label names. Labels arrive from the chain node, the gateways,
// relay lists, registry configurations, local test installations and the user's settings; all
// are judged through one constant table, and a label outside it names no network. Pure
// functions over constant data; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace messenger_registration::network_label {

enum class ChainNetwork : uint8_t { Mainnet, Testnet, Devnet };

// "Mainnet", "Testnet", "Devnet".
std::string_view debug(ChainNetwork network);
// The one label by which the network is named to people and clients: "mainnet", "testnet",
// "devnet".
std::string_view canonical_label(ChainNetwork network);

// One entry of the label table.
struct NetworkSynonym {
  std::string_view label;                        // normalised: lower case, no product prefix
  std::string_view note;                         // for maintainers; never read or shown
  std::optional<std::string_view> retire_after;  // YYYY-MM-DD when the label is to be withdrawn
  ChainNetwork network;
};

// The eight entries; lookup is by the whole label, so their order means nothing.
std::span<const NetworkSynonym> synonyms();

// White space trimmed from both ends, ASCII letters lower-cased (others untouched) and one
// leading "tavrin-" removed.
std::string normalise(std::string_view label);

// The entry whose label equals the normal form byte for byte; nullptr for none (an empty normal
// form included).
const NetworkSynonym* synonym_for(std::string_view label);

std::optional<ChainNetwork> parse_network_label(std::string_view label);

// True exactly when both labels are in the table and name the same network; two equal labels
// outside the table do not agree.
bool network_labels_agree(std::string_view a, std::string_view b);

}  // namespace messenger_registration::network_label
