#include "app_lib/commands/dispatcher_commands.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

#include "base/bytes.h"
#include "base/utf8.h"
#include "core_crypto/backup_kdf.h"
#include "messenger_app/cover/poll_jitter.h"
#include "messenger_vault/seed.h"
#include "qr/qr_svg.h"

namespace app_lib::commands {

bool tor_status() { return tcp_port_answers(kTorSocksHost, kTorSocksPort, kTorProbeTimeout); }

std::string generate_mnemonic() {
  auto seed = messenger_vault::seed::IdentitySeed::generate();
  base::SecretBytes phrase = seed.to_mnemonic();
  return std::string(base::as_text(phrase.view()));
}

bool kdf_strengthen_tick() {
  // The derivation's result, even a failure, does not change the answer.
  (void)core_crypto::backup_kdf::liveness_tick(base::as_bytes(kLivenessTickInput));
  return true;
}

uint64_t next_poll_delay_ms() {
  // A fixed pace for tests that walk a conversation through real windows; it gives up the
  // jitter that hides when a person reads their mail, so only a test should set it.
  if (const char* fixed = std::getenv("TAVRIN_FETCH_INTERVAL_MS")) {
    uint64_t value = 0;
    auto [end, error] = std::from_chars(fixed, fixed + std::strlen(fixed), value);
    if (error == std::errc() && *end == '\0' && value > 0) return value;
  }
  return messenger_app::cover::jittered_poll_secs() * 1000;
}

base::Result<std::string, std::string> pairing_qr(std::string_view text) {
  return qr::svg_of(base::trim(text), kPairingQrMinWidth);
}

}  // namespace app_lib::commands
