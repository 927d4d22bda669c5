// Choosing among copies of the signed relay list v2 that several sources returned (the
// registry, relays, bootstrap anchors): every copy is verified under the pinned root, the
// newest wins, the copy most sources agree on is preferred, the relay coordinator adopts it,
// and the profile records how many sources confirmed it. Also the relay entry points of the
// stored list. Functions on the caller's store handle and thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::first_contact {

// 17 bytes: epoch (u64), version (u32), agreeing (u16), verified (u16), split (u8), big-endian.
inline constexpr std::string_view kConfirmationsKey = "relay_list_v2_confirmations";

// The https bases (trailing "/" removed) of the stored relay list v2 that verifies at `now`,
// each once, in list order; empty when none verifies.
std::vector<std::string> entry_points(messenger_store::EncryptedDb& db, int64_t now);

struct ListAdoption {
  struct Adopted {
    uint64_t epoch = 0;
    size_t endpoints = 0;  // usable endpoints of the adopted list
    uint32_t version = 0;
    uint16_t agreeing = 0;  // best copies byte-identical to the adopted one
    uint16_t verified = 0;  // bodies that verified
    bool split = false;     // the best copies were not all byte-identical
    bool operator==(const Adopted&) const = default;
  };
  enum class Refusal : uint8_t {
    NoPinnedRoot,
    NothingVerified,
    NotStored,  // the coordinator refused to store the chosen copy
  };
  std::variant<Adopted, Refusal> outcome;

  const Adopted* adopted() const { return std::get_if<Adopted>(&outcome); }
  bool operator==(const ListAdoption&) const = default;
};

// The copies of the list that sources handed in, judged one at a time as they come: each is
// verified (for `network` at `now`, at or above the stored epoch floor) and then kept only while
// it is among the newest copies, one body per distinct newest copy, so that a refresh never
// holds the copies of every source at once. Adopting afterwards gives what adopt_best_of gives
// for the same copies in the same order. One refresh's own value; the caller's thread.
class RelayListTally {
 public:
  RelayListTally(messenger_store::EncryptedDb& db, std::string_view network, int64_t now);

  // The digest by which copies are told apart (SHA-256 of the body).
  using Digest = std::array<uint8_t, 32>;

  // The body's digest when it verified, else nothing (it counts for nothing).
  std::optional<Digest> offer(base::Bytes body);
  // The stored list, when it verifies at `now`; nothing otherwise.
  const std::optional<base::Bytes>& held() const { return held_; }
  // A copy of the stored list, as a source that answered "unchanged" hands it in.
  std::optional<Digest> offer_held();

  // The digest of the newest copy when every verified copy at the newest (epoch, version) is
  // that one; nothing before any copy verified or while the newest copies differ.
  std::optional<Digest> sole_newest() const;

  // The copy the most sources agree on among the newest, adopted through the coordinator, the
  // confirmations written; as adopt_best_of.
  ListAdoption adopt();

 private:
  struct Group {
    Digest digest{};
    base::Bytes body;
    size_t copies = 0;
    size_t endpoints = 0;
  };
  std::optional<Digest> count(base::ByteView body, const Digest& digest);

  messenger_store::EncryptedDb& db_;
  std::string network_;
  int64_t now_ = 0;
  std::optional<std::array<uint8_t, 32>> root_;
  uint64_t floor_ = 0;
  std::optional<base::Bytes> held_;
  size_t verified_ = 0;
  std::optional<std::pair<uint64_t, uint32_t>> newest_;  // (epoch, version)
  std::vector<Group> groups_;  // the distinct newest copies, by first arrival
};

// Never fails. Bodies that do not read or do not verify (for `network` at `now`, at or above
// the stored epoch floor) are dropped without a word. Once the coordinator has adopted a copy
// the answer is Adopted, even when writing the confirmations fails: that failure is one "[lan] "
// line on standard error.
ListAdoption adopt_best_of(messenger_store::EncryptedDb& db, std::span<const base::Bytes> bodies,
                           std::string_view network, int64_t now);

}  // namespace messenger_app::first_contact
