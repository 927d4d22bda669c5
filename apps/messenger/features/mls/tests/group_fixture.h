// Three real profiles around one MLS group: alice owns it and invited bob and carol (contact ids
// "bob" and "carol"), and every control goes to the profile it names as the inbound dispatch
// hands it over, from the sender's contact id and stored mailbox. Single-threaded helpers.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "messenger_app/mls/control.h"
#include "messenger_store/account_keys.h"
#include "profile.h"

namespace messenger_app::mls::testing {

class MlsGroupFixture : public ::testing::Test {
 protected:
  MlsGroupFixture() {
    CreatedGroup created =
        MUST(mls_create_group(alice_.db(), "team", {{{"bob", "mbx-bob"}, {"carol", "mbx-carol"}}}));
    gid_hex_ = created.gid_hex;
    gid_ = MUST(base::from_hex(gid_hex_));
    requests_ = created.items;
  }

  Profile& by_mailbox(std::string_view mailbox) {
    for (auto* p : {&alice_, &bob_, &carol_, &dave_}) {
      if (*p->text(messenger_store::kOwnMailboxKey) == mailbox) return *p;
    }
    ADD_FAILURE() << "no profile " << mailbox;
    return alice_;
  }
  // The contact id under which the profile at `to` knows the profile at `from`.
  static std::string contact_of(std::string_view from) {
    return std::string(from.substr(std::string_view("mbx-").size()));
  }

  // Hands `item` to its mailbox's profile as from `from`; the items it made (also queued).
  Result<HandledCtrl> deliver(const OutgoingItem& item, std::string_view from) {
    return mls_handle_ctrl(by_mailbox(item.mailbox).db(), item.payload, contact_of(from), from);
  }
  std::vector<OutgoingItem> deliver_ok(const OutgoingItem& item, std::string_view from) {
    return handle_ctrl(by_mailbox(item.mailbox).db(), item.payload, contact_of(from), from);
  }

  // The invitee at `mailbox` answers its request and alice adds it; the owner's items.
  std::vector<OutgoingItem> join(std::string_view mailbox) {
    for (const OutgoingItem& request : requests_) {
      if (request.mailbox != mailbox) continue;
      std::vector<OutgoingItem> answer = deliver_ok(request, "mbx-alice");
      EXPECT_EQ(answer.size(), 1u);
      std::vector<OutgoingItem> owner_items = deliver_ok(answer.at(0), mailbox);
      for (const OutgoingItem& item : owner_items) deliver_ok(item, "mbx-alice");
      MUST(drop_out(alice_.db()));
      return owner_items;
    }
    ADD_FAILURE() << "no request for " << mailbox;
    return {};
  }

  uint64_t epoch_of(Profile& p) {
    ProviderState provider = MUST(load_account(p.db()));
    auto group = load_group(*provider, gid_);
    return group ? group->epoch() : ~uint64_t(0);
  }

  static MlsCtrl ctrl_of(const OutgoingItem& item) {
    std::optional<MlsCtrl> parsed = parse_ctrl(item.payload);
    if (!parsed) base::fatal("not a control");
    return std::move(*parsed);
  }

  Profile alice_{"mbx-alice"};
  Profile bob_{"mbx-bob"};
  Profile carol_{"mbx-carol"};
  Profile dave_{"mbx-dave"};
  std::string gid_hex_;
  base::Bytes gid_;
  std::vector<OutgoingItem> requests_;  // alice's KpRequest items, bob then carol
};

}  // namespace messenger_app::mls::testing
