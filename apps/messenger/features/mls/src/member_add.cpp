#include "messenger_app/mls/member_add.h"

#include <string>

#include "messenger_app/messaging/envelope_id.h"

namespace messenger_app::mls {

base::Result<AddedMember, MlsInputError> add_validated_member(
    ::mls::Provider&, const MlsIdentity& identity, ::mls::Group& group,
    const ::mls::KeyPackage& key_package) {
  // Groups load only under cipher suite 1 (load_group), so only the key package's is tested.
  if (key_package.cipher_suite != kAcceptedCipherSuite) {
    return base::fail(MlsInputError::ciphersuite_refused(key_package.cipher_suite));
  }
  if (!ed25519_identity(identity)) return base::fail(MlsInputError::ed25519_required());
  auto output = group.add_member(key_package, messaging::unix_now_secs());
  if (!output) {
    return base::fail(
        MlsInputError::other("add_members: " + std::string(::mls::display(output.error()))));
  }
  if (auto merged = group.merge_pending_commit(); !merged) {
    return base::fail(
        MlsInputError::other("merge commit: " + std::string(::mls::display(merged.error()))));
  }
  // The layer hands both messages over encoded; an addition always makes a Welcome.
  if (!output->welcome) return base::fail(MlsInputError::other("ser welcome: no Welcome made"));
  return AddedMember{std::move(output->commit), std::move(*output->welcome)};
}

}  // namespace messenger_app::mls
