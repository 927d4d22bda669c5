// The settle of the signed bootstrap document for a profile under a given verification context
// and embedded document, with what an accepted one seeds (FirstContact::settle_bootstrap_file
// settles under the build's own); the core's first contact and the testing helper that settles
// under a test's release key share it. With it, the inside of the face's accepted document and the
// settle's state as the face hands it out. On the caller's thread, with the profile's store.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "messenger_app/face/first_contact.h"
#include "messenger_app/face/profile.h"
#include "messenger_app/relay_bootstrap/bootstrap_settle.h"
#include "messenger_registration/bootstrap.h"

namespace messenger_app::face {

struct BootstrapDocumentInside {
  messenger_registration::bootstrap::TavrinBootstrapV1 document;
};

inline BootstrapDocument face_document(
    messenger_registration::bootstrap::TavrinBootstrapV1 document) {
  return BootstrapDocument(std::make_shared<const BootstrapDocumentInside>(
      BootstrapDocumentInside{std::move(document)}));
}

inline BootstrapState to_face_bootstrap(relay_bootstrap::BootstrapState state) {
  using Settled = relay_bootstrap::BootstrapState;
  BootstrapState out{.line = state.summary()};
  if (auto* refused = std::get_if<Settled::Refused>(&state.value)) {
    out.value = BootstrapState::Refused{.embedded = refused->embedded};
  } else if (auto* accepted = std::get_if<Settled::Accepted>(&state.value)) {
    out.value = BootstrapState::Accepted{.document = face_document(std::move(accepted->document)),
                                         .embedded = accepted->embedded};
  }
  return out;
}

BootstrapState settle_bootstrap_file_under(Profile& profile,
                                           const relay_bootstrap::VerificationContext& context,
                                           std::optional<relay_bootstrap::SignedDocument> embedded,
                                           std::string_view network_hint,
                                           std::optional<std::string> devnet_gateway);

}  // namespace messenger_app::face
