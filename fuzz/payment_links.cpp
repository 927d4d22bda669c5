// Fuzz target: text pasted into the payment form. Whatever the text, finding a payment link in
// it and reading the link for each network must answer without a fault; a link found is a
// "tavrin:" piece of the text, and an amount read is within the supply and reads back the same
// from its decimal form.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "messenger_app/payment_uri/amount.h"
#include "messenger_app/payment_uri/link_decoding.h"
#include "messenger_app/payment_uri/payment_request.h"

namespace {

namespace payment_uri = messenger_app::payment_uri;
using messenger_onchain_pay::PayNetwork;

void check_amount(uint64_t atoms) {
  if (atoms > payment_uri::kMaxAmountAtoms) std::abort();
  auto again = payment_uri::parse_amount(payment_uri::format_amount(atoms));
  if (!again || *again != atoms) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto link = payment_uri::find_payment_uri(text)) {
    if (!link->starts_with("tavrin:") || link->size() <= 7) std::abort();
    if (link->data() < text.data() || link->data() + link->size() > text.data() + text.size())
      std::abort();
  }
  for (PayNetwork network : {PayNetwork::Mainnet, PayNetwork::Testnet, PayNetwork::Regtest}) {
    auto request = payment_uri::PaymentRequest::parse(text, network);
    if (!request) {
      if (payment_uri::display(request.error()).empty()) std::abort();
      continue;
    }
    if (request->address.empty()) std::abort();
    if (request->amount) check_amount(*request->amount);
    if (request->memo && request->memo->size() > payment_uri::kMaxMemoBytes) std::abort();
  }
  if (auto atoms = payment_uri::parse_amount(text)) check_amount(*atoms);
  (void)payment_uri::percent_decode(text);
  (void)payment_uri::base64url_decode(text);
  return 0;
}
