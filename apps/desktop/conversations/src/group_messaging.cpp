#include "app_lib/conversations/group_messaging.h"

#include <algorithm>

#include "app_lib/app_handle.h"
#include "app_lib/app_state.h"
#include "app_lib/conversations/attachment_staging.h"
#include "app_lib/helpers/personal_relay.h"
#include "app_lib/network_operation.h"
#include "app_lib/unlock_steps.h"
#include "base/secret.h"
#include "messenger_app/face/texts.h"
#include "messenger_store/groups.h"
#include "messenger_store/kv.h"
#include "refusal.h"

namespace app_lib {
namespace {

// Whether the group's rows are known here and none of them is this profile's.
bool removed_from(Backend& backend, std::string_view group_id, std::string_view own_mailbox) {
  if (!backend.db) return false;
  auto rows = messenger_store::list_group_members(*backend.db, group_id);
  if (!rows || rows->empty()) return false;
  return std::none_of(rows->begin(), rows->end(),
                      [&](const auto& row) { return row.member_mailbox == own_mailbox; });
}

}  // namespace

base::Result<void, std::string> group_send(AppState& state, std::string_view group_id,
                                           std::string_view text) {
  auto backend = state.lock();
  std::string message_id = messenger_app::face::new_message_id();
  if (!backend->worker) return refusal("locked");
  std::string own_mailbox = backend->my_mailbox();
  if (own_mailbox.empty()) return refusal(kPublishMailboxFirst);
  if (removed_from(*backend, group_id, own_mailbox)) return refusal(kRemovedFromGroup);
  RelayTarget target = TRY(checked_send_target(*backend, own_mailbox));
  if (auto refused = backend->face().groups().group_send(
          *backend->worker, worker_target(target), std::string(group_id), std::move(own_mailbox),
          std::move(message_id), std::string(text)))
    return refusal(*refused);
  return base::ok();
}

base::Result<void, std::string> group_send_file(AppState& state, std::string_view group_id,
                                                std::string_view path) {
  auto backend = state.lock();
  if (!backend->worker) return refusal("locked");
  // Every refusal from here on drops the staged pick, which wipes a copy made for it.
  messenger_app::face::stage_under(backend->profile_dir);
  StagedPick staged =
      TRY(stage_picked_attachment(path, app_protected_roots(*backend), state.picked_files()));
  std::string own_mailbox = backend->my_mailbox();
  if (own_mailbox.empty()) return refusal(kPublishMailboxFirst);
  if (removed_from(*backend, group_id, own_mailbox)) return refusal(kRemovedFromGroup);
  RelayTarget target = TRY(checked_send_target(*backend, own_mailbox));
  if (auto refused = backend->face().groups().group_send_file(
          *backend->worker, worker_target(target), std::string(group_id), std::move(own_mailbox),
          messenger_app::face::new_message_id(), std::move(staged).hand_over()))
    return refusal(*refused);
  return base::ok();
}

base::Result<void, std::string> group_sync_local(Backend& backend) {
  if (!backend.worker) return refusal("locked");
  std::string own_mailbox = backend.my_mailbox();
  if (own_mailbox.empty()) return refusal(kPublishMailboxFirst);
  RelayTarget target = TRY(backend.send_relay_target(own_mailbox));
  std::optional<base::Bytes> token;
  if (backend.db) token = messenger_store::get_blob(*backend.db, "owner_token");
  backend.face().groups().group_sync(
      *backend.worker, worker_target(target), std::move(own_mailbox),
      base::SecretBytes(token ? base::ByteView(*token) : base::ByteView()));
  if (token) base::wipe(token->data(), token->size());
  return base::ok();
}

base::Result<void, std::string> group_sync(const AppHandle& app) {
  auto state = app.state<AppState>();
  auto answer = app.run_blocking([state]() -> base::Result<void, std::string> {
    auto lease = TRY(begin_network_operation(*state));
    auto backend = state->lock();
    return group_sync_local(*backend);
  });
  if (!answer) return base::fail(std::move(answer.error().what));
  return std::move(answer).value();
}

}  // namespace app_lib
