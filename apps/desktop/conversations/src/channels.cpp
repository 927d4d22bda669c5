/*
 * Lists the channels held in the profile store and refuses the other channel commands with
 * kChannelsClosed. The refusing commands all go through closed() and leave their arguments unread.
 */
#include "app_lib/conversations/channels.h"

#include "app_lib/app_state.h"
#include "messenger_app/face/groups.h"

namespace app_lib {
namespace {

// Every closed command: the lock is taken as for any channel command, then refused.
base::Failure<std::string> closed(AppState& state) {
  // Nothing in the backend is looked at, so a closed command gives the same answer whether or not
  // a store is open; only list_channels answers "locked".
  auto backend = state.lock();
  return base::fail(std::string(kChannelsClosed));
}

}  // namespace

base::Result<std::vector<Channel>, std::string> list_channels(AppState& state) {
  auto backend = state.lock();
  // Must come before the loop, which dereferences db.
  if (!backend->db) return base::fail(std::string("locked"));
  std::vector<Channel> channels;
  for (auto& record : backend->face().groups().channels(*backend->db))
    channels.push_back({.channel_id = std::move(record.channel_id),
                        .name = std::move(record.name),
                        .is_owner = record.is_owner});
  return channels;
}

base::Result<std::string, std::string> create_channel(AppState& state, std::string_view) {
  // The Failure converts to whatever Result the command declares, so one helper serves both the
  // string and the void commands.
  return closed(state);
}

base::Result<void, std::string> channel_post(AppState& state, std::string_view, std::string_view) {
  return closed(state);
}

base::Result<void, std::string> channel_post_file(AppState& state, std::string_view,
                                                  std::string_view) {
  return closed(state);
}

base::Result<void, std::string> channel_sync(AppState& state, std::string_view) {
  return closed(state);
}

base::Result<std::string, std::string> subscribe_channel(AppState& state, std::string_view) {
  return closed(state);
}

base::Result<std::string, std::string> channel_invite_link(AppState& state, std::string_view) {
  return closed(state);
}

}  // namespace app_lib
