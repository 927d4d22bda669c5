// Fuzz target: the relay's TOML configuration reader and its validation; any text gets a
// record or an error value.
#include <cstdint>
#include <string_view>

#include "messenger_relay_server/config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto loaded = messenger_relay_server::RelayConfig::from_toml_noting_retired(text);
  if (loaded) (void)loaded->config.validate();
  return 0;
}
