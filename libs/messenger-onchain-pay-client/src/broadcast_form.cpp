// The guard on the signing form of a shielded payment before it is broadcast ("D-537").
#include <limits>

#include "messenger_onchain_pay/client/pay_answers.h"

namespace messenger_onchain_pay::client {
namespace {

constexpr std::string_view kParametersChanged =
    "D-537: network signing parameters changed; rebuild and sign again";
constexpr std::string_view kFormChanged =
    "D-537: signing form changed at activation; transaction was not sent; rebuild and sign again";

// The five network identifiers: "TAV" in the three high bytes, 1 to 5 in the low byte.
bool known_network_id(uint32_t id) { return id >= 0x54415601 && id <= 0x54415605; }

// 2147483647, the height that stands for "no activation"; a greater activation height is refused
// as a changed parameter.
constexpr uint32_t kNeverActivated = uint32_t(std::numeric_limits<int32_t>::max());

base::Result<void, std::string> refuse(std::string_view text) {
  return base::fail(std::string(text));
}

}  // namespace

base::Result<void, std::string> PayServerInfo::require_d537_broadcast_form(
    const PayServerInfo& first, const PayServerInfo& second, uint32_t activation_height,
    uint32_t network_id, bool network_id_form) {
  if (activation_height > kNeverActivated || !known_network_id(network_id))
    return refuse(kParametersChanged);

  const auto& first_height = first.sapling_sighash_network_id_activation_height;
  const auto& first_id = first.sapling_sighash_network_id;
  bool names_neither = !first_height && !first_id;
  // An empty optional equals no number, so an answer naming just one of the two parameters matches
  // neither case and is refused.
  bool names_used = first_height == activation_height && first_id == network_id;
  if (!names_neither && !names_used) return refuse(kParametersChanged);
  // Absence is compared too: a parameter that appears or vanishes between the two answers is a
  // change.
  if (second.sapling_sighash_network_id_activation_height != first_height ||
      second.sapling_sighash_network_id != first_id)
    return refuse(kParametersChanged);

  // Without an activation the tips do not matter, and only the older form is right.
  if (activation_height == kNeverActivated) {
    if (network_id_form) return refuse(kFormChanged);
    return base::ok();
  }
  for (const PayServerInfo* info : {&first, &second}) {
    uint64_t tip = info->tip_height();
    // The transaction can enter the next block at the earliest. At the largest tip, adding 1 would
    // wrap to 0 and look like a height before activation.
    uint64_t next = tip == std::numeric_limits<uint64_t>::max() ? tip : tip + 1;
    // With activation at 100, a tip of 98 needs the older form and a tip of 99 the identifier
    // form. If the two answers straddle that point, one of them refuses either form.
    if ((next >= activation_height) != network_id_form) return refuse(kFormChanged);
  }
  return base::ok();
}

}  // namespace messenger_onchain_pay::client
