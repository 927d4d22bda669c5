#include "messenger_gateway_client/devnet_profile.h"

#include <algorithm>
#include <cctype>

#include "base/utf8.h"

namespace messenger_gateway_client {

ChainChoice choose_chain(std::optional<ChainProfiles> release,
                         std::optional<std::string_view> devnet_genesis) {
  const std::string genesis(devnet_genesis ? base::trim(*devnet_genesis) : std::string_view());
  if (release) {
    ChainChoice choice{std::move(release), false, std::nullopt};
    if (!genesis.empty())
      choice.line =
          "tavrin-messenger-desktop: TAVRIN_DEVNET_GENESIS refused: a release build "
          "takes its chain from its release data only";
    return choice;
  }
  if (genesis.empty()) return {};
  const bool hex = genesis.size() == 64 && std::all_of(genesis.begin(), genesis.end(), [](char c) {
                     return std::isxdigit(static_cast<unsigned char>(c)) != 0;
                   });
  if (!hex)
    return {std::nullopt, false,
            "tavrin-messenger-desktop: TAVRIN_DEVNET_GENESIS ignored: not 64 hex digits"};
  std::string lower = genesis;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return {ChainProfiles::developer({std::string(kDevnetLabel), lower}), true,
          "tavrin-messenger-desktop: developer network " + lower +
              " (devnet profile: proof-of-work limit 0x207fffff, no retargeting)"};
}

}  // namespace messenger_gateway_client
