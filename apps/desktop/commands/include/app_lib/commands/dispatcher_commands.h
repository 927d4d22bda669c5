// The commands whose bodies the dispatcher holds: the local Tor port probe, a fresh recovery
// phrase, one key-derivation tick, the interface's next poll delay and the QR code of a device
// link's text. None reads or locks the shared state (the phrase asks the core's session, which
// the state holds but never changes); each runs on the calling thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "app_lib/helpers/port_probe.h"
#include "base/result.h"

namespace app_lib {
class AppState;
}

namespace app_lib::commands {

inline constexpr std::string_view kTorSocksHost = "127.0.0.1";
inline constexpr uint16_t kTorSocksPort = 9050;
inline constexpr std::chrono::milliseconds kTorProbeTimeout{400};
inline constexpr std::string_view kLivenessTickInput = "quill-ember-lattice";

// Whether something listens on the standard local Tor SOCKS port (the program's own Tor child
// is not consulted). Blocks for at most 400 ms.
bool tor_status();

// A new random identity seed's 24-word English recovery phrase, drawn by the core; the seed is
// wiped at the end.
std::string generate_mnemonic(AppState& state);

// One Argon2id run over the fixed tick input by the core, its output discarded; always true.
bool kdf_strengthen_tick(AppState& state);

// The QR code of a device link's offer or answer (`text`, trimmed of white space around it) as
// SVG markup at least kPairingQrMinWidth pixels wide, for the other computer's camera. An empty
// text or one too long for a QR code gives the encoder's refusal.
inline constexpr size_t kPairingQrMinWidth = 220;
base::Result<std::string, std::string> pairing_qr(std::string_view text);

}  // namespace app_lib::commands
