// A stand-in for devices and linking (the account's devices and their list, this installation's
// keys and mailboxes, linking a new device, the account's backup key): each operation records
// its name in `calls` and answers what the test set; a write named in `refusals` refuses as the
// store would, with the words given there, and a profile is never made; the jobs posted to a worker
// record their name alone. Used by one thread at a time.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "messenger_app/face/devices.h"

namespace messenger_app::face::testing {

class FakeDevices : public Devices {
 public:
  std::vector<std::string> calls;
  // The writes that refuse, by operation name, with what they refuse with.
  std::map<std::string, std::string> refusals;
  std::string mailbox = "mb-0000000000000000";
  std::string request_mailbox = "mb-req-0000000000000000";
  std::string id = "0000000000000000";
  DevicePublicKey pubkey{};
  DeviceList list;
  bool unlinked = false;
  std::optional<uint64_t> due;
  std::optional<base::SecretBytes> enrollment_bundle;
  std::optional<PairingAnswer> pairing_answer;

  base::Result<std::string, Error> account_mailbox(Profile&) override {
    return read("account_mailbox", mailbox);
  }
  base::Result<std::string, Error> account_request_mailbox(Profile&) override {
    return read("account_request_mailbox", request_mailbox);
  }
  std::string device_id(Profile&) override { return read("device_id", id); }
  base::Result<DevicePublicKey, Error> device_pubkey(Profile&) override {
    return read("device_pubkey", pubkey);
  }
  base::Result<DeviceList, Error> local_device_list(Profile&) override {
    return read("local_device_list", list);
  }
  bool device_unlinked(Profile&) override { return read("device_unlinked", unlinked); }
  base::Result<DeviceList, Error> ensure_self_device(Profile&, std::string_view) override {
    if (auto written = write("ensure_self_device"); !written)
      return base::fail(store_error(written.error()));
    return list;
  }
  base::Result<DeviceList, Error> remove_linked_device(Profile&, base::ByteView) override {
    if (auto written = write("remove_linked_device"); !written)
      return base::fail(store_error(written.error()));
    return list;
  }
  base::Result<void, Error> mark_device_list_due(Profile&) override {
    if (auto written = write("mark_device_list_due"); !written)
      return base::fail(store_error(written.error()));
    due = due.value_or(0) + 1;
    return base::ok();
  }
  std::optional<uint64_t> device_list_due(Profile&) override {
    return read("device_list_due", due);
  }
  std::optional<base::SecretBytes> export_enrollment_bundle(Profile&) override {
    calls.push_back("export_enrollment_bundle");
    if (!enrollment_bundle) return std::nullopt;
    return enrollment_bundle->clone();
  }
  // The answer the test set, else a code that is no usable offer.
  base::Result<PairingAnswer, Error> answer_pairing(Profile&, std::string_view) override {
    calls.push_back("answer_pairing");
    if (!pairing_answer) return base::fail(Error{.kind = DevicesError::BadPairingCode});
    return *pairing_answer;
  }
  base::Result<OpenedProfile, std::string> create_linked_profile(
      vaultflow::keystore::Keystore&, const std::filesystem::path&, vaultflow::Password,
      ProfileNetwork, base::ByteView, const vaultflow::DescriptorInputs&,
      const std::optional<base::SecretBytes>&) override {
    calls.push_back("create_linked_profile");
    return base::fail(std::string("no profile is made by the fake"));
  }
  void keep_enrollment(Profile&, const AcceptedEnrollment&,
                       const std::optional<base::SecretBytes>&) override {
    calls.push_back("keep_enrollment");
  }
  base::Result<void, AccountBackupKeyRefusal> store_account_backup_key(
      Profile&, const base::Secret<32>&, std::optional<uint32_t>) override {
    if (auto written = write("store_account_backup_key"); !written)
      return base::fail(store_refusal(written.error()));
    return base::ok();
  }
  base::Result<bool, AccountBackupKeyRefusal> lift_legacy_account_backup_key(Profile&) override {
    if (auto written = write("lift_legacy_account_backup_key"); !written)
      return base::fail(store_refusal(written.error()));
    return false;
  }

  void publish_device_list(Worker&, const RelayTarget&) override {
    calls.push_back("publish_device_list");
  }
  void md_register(Worker&, const RelayTarget&) override { calls.push_back("md_register"); }
  void md_sync(Worker&, const RelayTarget&) override { calls.push_back("md_sync"); }

 private:
  template <class T>
  T read(std::string name, const T& value) {
    calls.push_back(std::move(name));
    return value;
  }
  base::Result<void, std::string> write(std::string name) {
    calls.push_back(name);
    if (auto refused = refusals.find(name); refused != refusals.end())
      return base::fail(refused->second);
    return base::ok();
  }
  static Error store_error(std::string detail) {
    return Error{.kind = DevicesError::Store, .detail = std::move(detail)};
  }
  static AccountBackupKeyRefusal store_refusal(std::string detail) {
    return {.kind = AccountBackupKeyRefusal::Kind::Store, .detail = std::move(detail)};
  }
};

}  // namespace messenger_app::face::testing
