// An unlocked profile ready to send: ConversationProfile with the recording worker started on
// it, the standard privacy regime and a configured relay, and helpers for the refusals' set-up
// (a mailbox, a pending rotation recovery, a stale personal-relay invite, a failing store).
// Single-threaded.
#pragma once

#include <string>
#include <string_view>

#include "app_lib/app_state.h"
#include "conversation_profile.h"
#include "messenger_app/face/core_session.h"
#include "messenger_app/face/testing/profile_store.h"
#include "messenger_app/testing/profile_test_support.h"

namespace app_lib::testing {

inline constexpr std::string_view kRelay = "https://relay.example";

class SendFixture : public ConversationProfile {
 public:
  // Public, so that the arrangements of case tables can call them.
  using ConversationProfile::blob;
  using ConversationProfile::contact;
  using ConversationProfile::thread;
  using ConversationProfile::db;
  using ConversationProfile::services;
  using ConversationProfile::root;

 protected:
  SendFixture() {
    blob("account_kind", "private");
    store_relay_settings(db(), PersistedSettings{.relay_url = std::string(kRelay)});
    auto locked = state->lock();
    locked->worker = start_worker(*locked, root.path(), messenger_app::testing::test_key(7),
                                  history_key());
  }
  ~SendFixture() override { lock_profile(); }

 public:
  void lock_session() { lock_profile(); }
  void mailbox(std::string_view chat_id, std::string_view mailbox) {
    blob("mb:" + std::string(chat_id), mailbox);
  }
  void rotation_pending() { blob("reg_rotation_recovery_pending.v1", "\x01"); }
  void no_relay() { store_relay_settings(db(), std::nullopt); }
  // The invite of the self-hosted relay needs renewal and that relay is the send path.
  void stale_personal_invite() {
    blob("personal_relay_invite_token", "tok");  // an invite token without its enrollment
    MUST(messenger_app::face::core_session().relays().set_self_host_relay(db(),
                                                                          "http://127.0.0.1:9"));
  }
  // Every later statement of `kind` ("UPDATE", "INSERT") on `table` fails.
  void refuse_writes(std::string_view table, std::string_view kind) {
    std::string sql = "CREATE TRIGGER refuse_" + std::string(kind) + "_" + std::string(table) +
                      " BEFORE " + std::string(kind) + " ON " + std::string(table) +
                      " BEGIN SELECT RAISE(ABORT, 'refused'); END";
    MUST(store_of(db()).connection().execute(sql));
  }
  void drop_table(std::string_view table) {
    MUST(store_of(db()).connection().execute("DROP TABLE " + std::string(table)));
  }
  std::optional<std::string> trust_of(std::string_view contact_id) {
    return MUST(messenger_store::get_crypto_contact_trust(store_of(db()), contact_id));
  }

  static bool message_id_form(std::string_view id) {
    if (id.size() != 32) return false;
    for (char c : id)
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
  }
};

}  // namespace app_lib::testing
