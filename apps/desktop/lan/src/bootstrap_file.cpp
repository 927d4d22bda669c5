#include "app_lib/lan/bootstrap_file.h"

#include "app_lib/lan/ca_choice.h"
#include "app_lib/perf/phase.h"
#include "base/utf8.h"
#include "messenger_app/face/session.h"

namespace app_lib::lan {

std::string network_label_hint(const LanConfig& record) {
  std::string_view network = base::trim(record.network);
  if (!network.empty()) return std::string(network);
  return build_suggested_anchors().network;
}

BootstrapState settle_bootstrap_file(messenger_app::face::Session& session,
                                     messenger_app::face::Profile& db, const LanConfig& record) {
  return session.first_contact().settle_bootstrap_file(db, network_label_hint(record));
}

void prepare_on_unlock(messenger_app::face::Session& session, messenger_app::face::Profile& db) {
  perf::Phase phase("apply_ca_local");
  LanConfig record = load_cfg(session, db);
  apply_ca(session, record);
  (void)settle_bootstrap_file(session, db, record);
}

}  // namespace app_lib::lan
