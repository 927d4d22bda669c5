/*
 * Builds, serialises and verifies an admin-signed record of the relay and endpoints that serve a
 * group. create and verify both go through canonical_bytes, so a field added there changes what is
 * signed and what is checked together.
 */
#include "messenger_registration/group_relay.h"

#include "base/canonical.h"
#include "base/utf8.h"
#include "messenger_registration/signed_bytes.h"

namespace messenger_registration::group_relay {

namespace {
using core_crypto::signatures::kGroupRelayDescriptor;
}  // namespace

GroupRelayDescriptor GroupRelayDescriptor::create(const core_crypto::signatures::KeyPair& admin,
                                                  std::string group_id, base::Bytes relay_pubkey,
                                                  std::vector<std::string> endpoints,
                                                  uint64_t version) {
  GroupRelayDescriptor descriptor;
  descriptor.group_id = std::move(group_id);
  const auto& admin_key = admin.public_key_bytes();
  descriptor.admin_pubkey.assign(admin_key.begin(), admin_key.end());
  descriptor.relay_pubkey = std::move(relay_pubkey);
  descriptor.endpoints = std::move(endpoints);
  descriptor.version = version;
  // Signing comes last because the bytes cover the fields set above, admin_pubkey included.
  descriptor.admin_sig = sign_bytes(admin, kGroupRelayDescriptor, descriptor.canonical_bytes());
  return descriptor;
}

base::Bytes GroupRelayDescriptor::canonical_bytes() const {
  base::CanonicalWriter w;
  w.text(group_id).bytes(admin_pubkey).bytes(relay_pubkey);
  w.u32(static_cast<uint32_t>(endpoints.size()));
  for (const auto& endpoint : endpoints) w.text(endpoint);
  w.u64(version);
  return w.take();
}

bool GroupRelayDescriptor::verify() const {
  // A signature over an empty relay key can be valid, so this case needs its own refusal.
  if (relay_pubkey.empty()) return false;
  // The key comes from the record itself; whether it belongs to the group's admin is not compared
  // here.
  return verify_bytes(admin_pubkey, kGroupRelayDescriptor, canonical_bytes(), admin_sig);
}

std::optional<std::string> GroupRelayDescriptor::primary_endpoint() const {
  // Blank entries are skipped, and the first other one is returned as stored, with its surrounding
  // spaces. The order of endpoints thus sets the preference.
  for (const auto& endpoint : endpoints) {
    if (!base::trim(endpoint).empty()) return endpoint;
  }
  return std::nullopt;
}

}  // namespace messenger_registration::group_relay
