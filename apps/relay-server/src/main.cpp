// tavrin-relay-server: the relay program. An optional first argument names the configuration
// file; "--version" prints the version instead.
#include <cstdio>
#include <span>
#include <string_view>
#include <utility>

#include "messenger_gateway_client/release_profiles.h"
#include "messenger_relay_server/startup.h"

int main(int argc, char** argv) {
  std::span<char*> args(argv, static_cast<size_t>(argc));
  if (args.size() > 1 && std::string_view(args[1]) == "--version") {
    std::printf("tavrin-relay-server %s\n", TAVRIN_VERSION);
    return 0;
  }
  if (auto profiles = messenger_gateway_client::relay_server_release_profiles())
    messenger_gateway_client::install_chain_profiles(std::move(*profiles));
  messenger_relay_server::run_relay_server(args);
}
