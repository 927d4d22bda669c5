// A stand-in for devices and linking (the account's devices and their list, this installation's
// keys and mailboxes, linking a new device, the account's backup key): each operation records
// its name in `calls` and answers what the test set; a write named in `refusals` refuses as the
// store would, with the words given there, and a profile is never made; the jobs posted to a worker
// record their name alone. Used by one thread at a time.
#pragma once

#include <map>
#include <memory>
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
  // The answer the test set, else a code that is no usable offer.
  base::Result<PairingAnswer, Error> answer_pairing(Profile&, std::string_view) override {
    calls.push_back("answer_pairing");
    if (!pairing_answer) return base::fail(Error{.kind = DevicesError::BadPairingCode});
    return *pairing_answer;
  }
  // A link whose offer is "fake-offer" and which refuses every answer.
  std::unique_ptr<DeviceLink> start_link() override {
    calls.push_back("start_link");
    return std::make_unique<RefusingLink>();
  }
  base::Result<OpenedProfile, Error> create_linked_profile(Keystore&, const std::filesystem::path&,
                                                           Password, ProfileNetwork,
                                                           const LinkEnrollment&, const DeviceLink*,
                                                           const DescriptorInputs&) override {
    calls.push_back("create_linked_profile");
    return base::fail(
        Error{.kind = DevicesError::Refused, .detail = "no profile is made by the fake"});
  }
  base::Result<bool, Error> lift_legacy_account_backup_key(Profile&) override {
    if (auto written = write("lift_legacy_account_backup_key"); !written)
      return base::fail(store_error(written.error()));
    return false;
  }

  void publish_device_list(Worker&, const RelayTarget&) override {
    calls.push_back("publish_device_list");
  }
  void md_register(Worker&, const RelayTarget&) override { calls.push_back("md_register"); }
  void md_sync(Worker&, const RelayTarget&) override { calls.push_back("md_sync"); }
  base::Result<void, Error> queue_job(Profile&, Worker&, const std::optional<OnionProxy>&,
                                      DeviceJob) override {
    calls.push_back("queue_job");
    return base::ok();
  }

 private:
  class RefusingLink final : public DeviceLink {
   public:
    const std::string& offer() const override { return offer_; }
    base::Result<AcceptedLink, Error> accept_answer(std::string_view) const override {
      return base::fail(Error{.kind = DevicesError::BadPairingAnswer});
    }
    base::SecretBytes device_blob() const override { return {}; }

   private:
    std::string offer_ = "fake-offer";
  };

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
};

}  // namespace messenger_app::face::testing
