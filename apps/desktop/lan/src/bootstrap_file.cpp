#include "app_lib/lan/bootstrap_file.h"

#include <cstdio>

#include "app_lib/lan/ca_choice.h"
#include "app_lib/perf/phase.h"
#include "base/overloaded.h"
#include "base/utf8.h"
#include "messenger_app/face/registration.h"
#include "messenger_app/face/session.h"
#include "messenger_gateway_client/devnet_profile.h"

namespace app_lib::lan {
namespace {

namespace face = messenger_app::face;
namespace seeding = face::gateway_seeding;

// The text of a seeding that failed; none for the outcomes that are no failure.
std::optional<std::string> seeding_failure(const face::GatewaySeeding& s) {
  if (const auto* read = std::get_if<seeding::ReadFailed>(&s)) return read->text;
  if (const auto* write = std::get_if<seeding::WriteFailed>(&s)) return write->text;
  return std::nullopt;
}

}  // namespace

std::string network_label_hint(const LanConfig& record) {
  std::string_view network = base::trim(record.network);
  if (!network.empty()) return std::string(network);
  return build_suggested_anchors().network;
}

BootstrapState settle_bootstrap_file_under(face::Session& session,
                                           const face::VerificationContext& context,
                                           std::optional<face::SignedDocument> embedded,
                                           messenger_app::face::Profile& db,
                                           const LanConfig& record,
                                           std::optional<std::string> devnet_gateway) {
  std::string hint = network_label_hint(record);
  face::FirstContact& first_contact = session.first_contact();
  auto state = first_contact.settle_bootstrap(db, context, embedded, face::bootstrap_file_path(),
                                              now(), hint);
  if (std::holds_alternative<BootstrapState::Refused>(state.value))
    std::fprintf(stderr, "[lan] bootstrap file: %s\n", state.summary().c_str());
  if (const auto* accepted = std::get_if<BootstrapState::Accepted>(&state.value)) {
    const auto& document = accepted->document;
    first_contact.remember_gateway_pins(face::gateway_targets_from_file(document).targets);
    auto seeded = session.registration().seed_gateways_from_bootstrap(db, document.gateways);
    if (auto failure = seeding_failure(seeded))
      std::fprintf(stderr, "[lan] bootstrap gateways not seeded: %s\n", failure->c_str());
  } else if (devnet_gateway && !devnet_gateway->empty()) {
    auto seeded = session.registration().seed_gateways(db, std::move(*devnet_gateway), "");
    if (auto failure = seeding_failure(seeded))
      std::fprintf(stderr, "[lan] devnet gateway not seeded: %s\n", failure->c_str());
  }
  return state;
}

BootstrapState settle_bootstrap_file(face::Session& session, messenger_app::face::Profile& db,
                                     const LanConfig& record) {
  // The document built in describes the public test network, never the developer network.
  const auto* devnet = messenger_gateway_client::devnet_settings();
  return settle_bootstrap_file_under(
      session, face::build_verification_context(),
      devnet ? std::nullopt : face::embedded_bootstrap(), db, record,
      devnet ? std::optional<std::string>(devnet->gateway_url) : std::nullopt);
}

void prepare_on_unlock(face::Session& session, messenger_app::face::Profile& db) {
  perf::Phase phase("apply_ca_local");
  LanConfig record = load_cfg(session, db);
  apply_ca(record);
  (void)settle_bootstrap_file(session, db, record);
}

}  // namespace app_lib::lan
