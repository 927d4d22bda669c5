// The people of the group trust tests, on a real profile database: this device ("mb-me", its
// primary identity, an identity seed and a signed local device list naming this device and
// one other device of the account), Bob, a multi-device contact with an account key and a
// signed list of two devices, and Carol, a single-device contact with a pinned identity and a
// "primary" envelope key. Single-threaded test helpers.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/canonical.h"
#include "json/codec.h"
#include "messenger_app/groups/group_state.h"
#include "messenger_app/groups/member_devices.h"
#include "messenger_app/groups/payloads.h"
#include "messenger_app/messaging/peer_wrap_key.h"
#include "messenger_app/registration/account_devices.h"
#include "messenger_app/registration/contact_devices.h"
#include "messenger_app/registration/device_identity.h"
#include "messenger_app/registration/identity_root.h"
#include "messenger_app/testing/outbound_fixture.h"
#include "messenger_registration/device_list.h"

namespace messenger_app::groups::testing {

namespace t = messenger_app::testing;
using messenger_crypto::IdentityPublicKey;
using messenger_registration::device_list::DeviceEntry;
using messenger_registration::device_list::DeviceList;

// This device's mailbox.
inline constexpr std::string_view kMe = "mb-me";

inline DeviceEntry device_entry_of(base::Bytes device_key, base::Bytes header) {
  return {.device_pubkey = std::move(device_key),
          .platform = "linux",
          .label = "ноутбук",
          .added_at = 1'700'000'000,
          .prekey_bundle = std::move(header)};
}

// The prekey header a device lists, with its envelope key unless `with_envelope_key` is false.
inline base::Bytes listed_header(t::PeerDevice& device, bool with_envelope_key = true) {
  return device.publication(0, with_envelope_key).header_blob();
}

// An account with its own signing key and a signed device list.
struct Account {
  core_crypto::signatures::KeyPair key;
  DeviceList list;

  explicit Account(uint8_t fill)
      : key(core_crypto::signatures::KeyPair::from_bytes(std::array<uint8_t, 32>{fill, 1, 2})) {
    list.account_pubkey = base::Bytes(key.public_key_bytes().begin(), key.public_key_bytes().end());
  }
  base::Bytes account_pubkey() const { return list.account_pubkey; }
  void add(base::Bytes device_key, base::Bytes header) {
    MUST(list.add_device(key, device_entry_of(std::move(device_key), std::move(header))));
  }
};

inline std::string identity_json(const IdentityPublicKey& key) { return wire_json::to_json(key); }

inline base::Bytes be64(uint64_t value) {
  base::Bytes out(8);
  base::store_be64(out.data(), value);
  return out;
}

class GroupTrust : public ::testing::Test {
 protected:
  static constexpr std::string_view kBobMailbox = "mb-bob";
  static constexpr std::string_view kCarolMailbox = "mb-carol";

  GroupTrust() {
    me_.blob("identity_seed", std::string(32, '\x40'));
    own_ = me_.own().public_key();
    own_other_ = other_.identity.public_key();
    bob1_key_ = bob1_.identity.public_key();
    bob2_key_ = bob2_.identity.public_key();
    carol_key_ = carol_.identity.public_key();
  }

  messenger_store::EncryptedDb& db() { return me_.db(); }

  // The prekey header of this device's primary identity.
  base::Bytes own_header() {
    auto own = MUST(v2::own_identity(db()));
    return MUST(own.build_publication(0, 0)).header_blob();
  }

  // This device and its other device in the account's list.
  void list_own_devices(bool with_other = true) {
    DeviceList list = MUST(registration::local_device_list(db()));
    auto account = MUST(registration::account_identity_seedless(db()));
    const auto own_device = MUST(registration::device_pubkey(db()));
    MUST(list.add_device(
        account, device_entry_of(base::Bytes(own_device.begin(), own_device.end()), own_header())));
    if (with_other)
      MUST(list.add_device(account, device_entry_of(base::Bytes(32, 0x0d), listed_header(other_))));
    MUST(registration::save_device_list(db(), list));
  }

  // Bob as a contact with his account key and a signed list of his two devices.
  void add_bob(std::string_view trust = "Trusted") {
    me_.contact("bob", trust, identity_json(bob1_key_));
    me_.blob(keys::contact_mailbox("bob"), std::string(kBobMailbox));
    bob_account_.add(base::Bytes(32, 0xb1), listed_header(bob1_));
    bob_account_.add(base::Bytes(32, 0xb2), listed_header(bob2_));
    store_bob_list();
  }
  void store_bob_list() {
    t::put(db(), registration::contact_account_pubkey_key("bob"), bob_account_.account_pubkey());
    me_.blob(registration::contact_device_list_key("bob"), wire_json::to_json(bob_account_.list));
  }

  // Carol as a single-device contact with her pinned key and envelope key.
  void add_carol(std::string_view trust = "Trusted") {
    me_.contact("carol", trust, identity_json(carol_key_));
    me_.blob(keys::contact_mailbox("carol"), std::string(kCarolMailbox));
    MUST(messaging::put_peer_wrap_key(db(), "carol", carol_.wrap.public_key()));
  }

  void set_epoch(std::string_view group_id, uint64_t epoch) {
    t::put(db(), keys::epoch(group_id), be64(epoch));
  }

  t::SenderProfile me_;
  t::PeerDevice other_, bob1_, bob2_, carol_;
  Account bob_account_{0x5b};
  IdentityPublicKey own_, own_other_, bob1_key_, bob2_key_, carol_key_;
};

}  // namespace messenger_app::groups::testing
