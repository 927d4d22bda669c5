// A roster of many relays as replication reads it: every member on the verified roster, placed
// and accepted with an endpoint and an operator, this relay being member 0; the generation is
// the test's to move. Keys and placements are spread by a fixed mix, the same on every run.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/encoding.h"
#include "messenger_relay_server/replica_roster.h"

namespace messenger_relay_server {

class PlacedRoster {
 public:
  explicit PlacedRoster(size_t size, size_t operators = 50) {
    placements_->chain_id = "testnet";
    for (size_t i = 0; i < size; ++i) {
      members_.push_back(spread(i, 0x6b));
      const std::string hex = base::to_hex(members_.back());
      placements_->by_identity_hex[hex] = spread(i, 0x70);
      if (i > 0) peers_.push_back({hex, url_of(i), {}, {}, {operator_of(i, operators), {}, {}}});
    }
    own_operator_ = operator_of(0, operators);
  }

  static std::string url_of(size_t i) { return "https://r" + std::to_string(i) + ".example"; }
  const std::vector<std::array<uint8_t, 32>>& members() const { return members_; }
  const std::vector<AcceptedPeer>& peers() const { return peers_; }
  std::vector<AcceptedPeer>& peers() { return peers_; }
  const RosterPlacements& placements() const { return *placements_; }
  // A change of the roster that replication must see.
  void move_generation() { ++generation_; }

  // What replication is handed: these members, peers and placements, with the generation
  // counted when `counted` (else replication derives its view on every call) and a move of it
  // seen at once.
  ReplicaRoster roster(bool counted = true) const {
    ReplicaRoster roster;
    roster.verified_members = [this] { return std::optional(members_); };
    roster.accepted_peers = [this] { return peers_; };
    roster.own_identity_hex = [this] { return std::optional(base::to_hex(members_.front())); };
    roster.placements = [this] { return std::shared_ptr<const RosterPlacements>(placements_); };
    roster.own_diversity = {own_operator_, {}, {}};
    if (counted) roster.generation = [this] { return generation_; };
    roster.rederive_after = std::chrono::milliseconds(0);
    return roster;
  }

 private:
  static std::string operator_of(size_t i, size_t operators) {
    return "op-" + std::to_string(i % operators);
  }
  // 32 bytes from `i`, never all zero.
  static std::array<uint8_t, 32> spread(size_t i, uint64_t salt) {
    std::array<uint8_t, 32> out{};
    uint64_t x = uint64_t(i) * 0x9e3779b97f4a7c15ull + salt;
    for (size_t at = 0; at < out.size(); at += 8) {
      x += 0x9e3779b97f4a7c15ull;
      uint64_t z = x;
      z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
      z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
      z ^= z >> 31;
      for (size_t b = 0; b < 8; ++b) out[at + b] = uint8_t(z >> (8 * b));
    }
    out[0] |= 1;
    return out;
  }

  std::vector<std::array<uint8_t, 32>> members_;
  std::vector<AcceptedPeer> peers_;
  std::shared_ptr<RosterPlacements> placements_ = std::make_shared<RosterPlacements>();
  std::string own_operator_;
  uint64_t generation_ = 0;
};

}  // namespace messenger_relay_server
