// Choosing among copies of the signed relay list v2 that several sources returned (the
// registry, relays, bootstrap anchors): every copy is verified under the pinned root, the
// newest wins, the copy most sources agree on is preferred, the relay coordinator adopts it,
// and the profile records how many sources confirmed it. Also the relay entry points of the
// stored list. Functions on the caller's store handle and thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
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

// Never fails. Bodies that do not read or do not verify (for `network` at `now`, at or above
// the stored epoch floor) are dropped without a word. Once the coordinator has adopted a copy
// the answer is Adopted, even when writing the confirmations fails: that failure is one "[lan] "
// line on standard error.
ListAdoption adopt_best_of(messenger_store::EncryptedDb& db, std::span<const base::Bytes> bodies,
                           std::string_view network, int64_t now);

}  // namespace messenger_app::first_contact
