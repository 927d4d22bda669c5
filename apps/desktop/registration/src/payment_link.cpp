#include "app_lib/registration/payment_link.h"

#include "app_lib/app_state.h"
#include "base/encoding.h"
#include "base/utf8.h"
#include "messenger_app/face/wallet.h"

namespace app_lib {

namespace face = messenger_app::face;
using messenger_onchain_pay::PayNetwork;

PayNetwork link_network(std::string_view profile_network) {
  std::string label = base::ascii_lower(profile_network);
  if (label == "mainnet") return PayNetwork::Mainnet;
  if (label == "devnet" || label == "regtest") return PayNetwork::Regtest;
  return PayNetwork::Testnet;
}

base::Result<PaymentLink, std::string> parse_payment_link(AppState& state, std::string_view text) {
  PayNetwork network = link_network(profile_network(*state.lock()));
  auto link = face::find_payment_uri(text);
  if (!link) return base::fail(std::string(kNoPaymentLink));
  auto request = face::PaymentRequest::parse(*link, network);
  if (!request) return base::fail(face::display(request.error()));

  PaymentLink answer{.address = std::move(request->address),
                     .amount_atoms = request->amount,
                     .label = std::move(request->label),
                     .message = std::move(request->message)};
  if (request->amount) answer.amount_tav = face::format_amount(*request->amount);
  if (request->memo) {
    std::string_view memo = base::as_text(*request->memo);
    if (base::valid_utf8(memo)) answer.memo_text = std::string(memo);
    answer.memo_hex = base::to_hex(*request->memo);
  }
  return answer;
}

}  // namespace app_lib
