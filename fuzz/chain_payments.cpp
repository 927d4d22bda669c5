// Fuzz target: what the payment layer reads from outside: relay binding codes pasted by an
// operator, a node's package verdict, reveal scripts and raw transactions from a gateway,
// refusal words, handle names, and shielded outputs tried with the profile's viewing key. A
// binding code that parses must print and parse back to itself; a reveal record that parses
// with a writable name must be rebuilt byte for byte; nothing may fault.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/bytes.h"
#include "base/utf8.h"
#include "messenger_onchain_pay/relay_stake/package_outcome.h"
#include "messenger_onchain_pay/relay_stake/relay_binding_code.h"
#include "messenger_onchain_pay/relay_stake/relay_stake.h"
#include "messenger_onchain_pay/tavid_name/name_rules.h"
#include "messenger_onchain_pay/tavid_name/tavid_records.h"
#include "messenger_onchain_pay/truc/version_policy.h"
#include "messenger_shielded/sapling_memo.h"

namespace {

namespace pay = messenger_onchain_pay;

void reveal_round_trip(base::ByteView script) {
  auto record = pay::tavid_name::parse_reveal_op_return(script);
  // Version 1 (no nonce) is read but never written; a name that is not UTF-8 is read lossily.
  if (!record || record->nonce == pay::tavid_name::Nonce{}) return;
  const size_t header = script[1] == 0x4c ? 3 : 2;
  const auto name = base::as_text(script.subspan(header + 8, script[header + 7]));
  if (!base::valid_utf8(name)) return;
  const auto body = pay::tavid_name::build_reveal_op_return_body(record->name,
                                                                 record->owner_key_hash,
                                                                 record->nonce);
  if (!std::equal(body.begin(), body.end(), script.begin() + header)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  base::ByteView bytes(data, size);
  std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto code = pay::relay_stake::RelayBindingCode::parse(text)) {
    auto again = pay::relay_stake::RelayBindingCode::parse(code->to_text());
    if (!again || !(*again == *code)) std::abort();
  }
  if (auto outcome = pay::relay_stake::parse_submitpackage_result(text)) {
    if (!std::is_sorted(outcome->results.begin(), outcome->results.end(),
                        [](const auto& a, const auto& b) { return a.wtxid < b.wtxid; }))
      std::abort();
    (void)outcome->refusals();
  }
  (void)pay::relay_stake::vsize_of_raw(text);
  reveal_round_trip(bytes);
  (void)pay::tavid_name::validate_name_for_registration(text.substr(0, 40));
  (void)pay::tavid_name::tavid_comparison_forms(text.substr(0, 40));
  (void)pay::truc::after_refusal(3, text);

  // ivk ‖ cmu ‖ epk ‖ ciphertext.
  constexpr size_t kOutput = 3 * 32 + messenger_shielded::kSaplingNoteCiphertextBytes;
  if (size >= kOutput) {
    (void)messenger_shielded::decrypt_sapling_memo(
        std::span<const uint8_t, 32>(data, 32), std::span<const uint8_t, 32>(data + 32, 32),
        std::span<const uint8_t, 32>(data + 64, 32),
        std::span<const uint8_t, messenger_shielded::kSaplingNoteCiphertextBytes>(data + 96,
                                                                               580));
  }
  return 0;
}
