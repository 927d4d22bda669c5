// The desktop program's chain at start: the gateway client's choice between this build's release
// profiles and the developer network of the environment, installed as chosen.
#include "messenger_app/face/chain_start.h"

#include <utility>

#include "messenger_gateway_client/devnet_profile.h"
#include "messenger_gateway_client/release_profiles.h"

namespace messenger_app::face {

ChainStart start_desktop_chain(bool release_build) {
  auto profiles = messenger_gateway_client::desktop_release_profiles();
  const bool release = release_build || profiles.has_value();
  auto chain = messenger_gateway_client::choose_chain(release, std::move(profiles),
                                                      messenger_gateway_client::process_variable);
  ChainStart start{.release = release, .line = chain.line, .refused = chain.refused};
  messenger_gateway_client::install_chain(std::move(chain));
  return start;
}

}  // namespace messenger_app::face
