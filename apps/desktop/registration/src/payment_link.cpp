#include "app_lib/registration/payment_link.h"

#include "app_lib/app_state.h"
#include "app_lib/page_refusal.h"
#include "messenger_app/face/wallet.h"

namespace app_lib {

base::Result<PaymentLink, std::string> parse_payment_link(AppState& state, std::string_view text) {
  messenger_app::face::Wallet* wallet = nullptr;
  std::string network;
  {
    auto backend = state.lock();
    wallet = &backend->face().wallet();
    network = profile_network(*backend);
  }
  auto read = wallet->read_payment_link(text, network);
  if (!read) return refuse(read.error());
  return PaymentLink{.address = std::move(read->address),
                     .amount_atoms = read->amount_atoms,
                     .amount_tav = std::move(read->amount_tav),
                     .memo_text = std::move(read->memo_text),
                     .memo_hex = std::move(read->memo_hex),
                     .label = std::move(read->label),
                     .message = std::move(read->message)};
}

}  // namespace app_lib
