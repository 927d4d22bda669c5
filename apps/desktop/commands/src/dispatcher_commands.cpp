#include "app_lib/commands/dispatcher_commands.h"

#include "app_lib/app_state.h"
#include "base/bytes.h"
#include "base/utf8.h"
#include "messenger_app/face/profiles.h"
#include "qr/qr_svg.h"

namespace app_lib::commands {

bool tor_status() { return tcp_port_answers(kTorSocksHost, kTorSocksPort, kTorProbeTimeout); }

std::string generate_mnemonic(AppState& state) {
  base::SecretBytes phrase = state.session().profiles().fresh_seed_phrase();
  return std::string(base::as_text(phrase.view()));
}

bool kdf_strengthen_tick(AppState& state) {
  // The derivation's result, even a failure, does not change the answer.
  state.session().profiles().kdf_liveness_tick(base::as_bytes(kLivenessTickInput));
  return true;
}

base::Result<std::string, std::string> pairing_qr(std::string_view text) {
  return qr::svg_of(base::trim(text), kPairingQrMinWidth);
}

}  // namespace app_lib::commands
