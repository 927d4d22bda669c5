/*
 * Produces what a donor device hands over when linking: the enrollment bundle exported from its
 * store, and the reply to a pairing offer.
 */
#include "messenger_app/face/testing/donor_answers.h"

#include "messenger_app/face/testing/profile_store.h"
#include "messenger_app/linking/device_linking.h"
#include "messenger_app/linking/migration_bundle.h"

namespace messenger_app::face::testing {

std::optional<base::SecretBytes> enrollment_bundle(Profile& donor) {
  return messaging::export_enrollment_bundle(store_of(donor));
}

std::optional<std::string> plain_pairing_answer(base::ByteView bundle, std::string_view offer) {
  auto answer = pairing::old_respond(bundle, offer);
  if (!answer) return std::nullopt;
  // The reply alone is moved out; the rest of the answer is dropped.
  return std::move(answer->reply);
}

}  // namespace messenger_app::face::testing
