#include "app_lib/lan/lan_config.h"

namespace app_lib::lan {

LanConfig build_suggested_anchors() {
  return LanConfig{TAVRIN_REGISTRY_URL, TAVRIN_RELAY_LIST_ROOT_PUBKEY, "",
                   std::string(kSuggestedNetwork)};
}

}  // namespace app_lib::lan
