// The channels of the open profile as the interface sees them: the list of those the profile
// store holds. Creating, posting to, reading, joining and sharing channels are closed for now:
// those six commands answer kChannelsClosed whatever they are given and do nothing else. Each
// runs on the main thread under the AppState lock; none touches the worker or the network.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/codec.h"

namespace app_lib {

class AppState;

inline constexpr std::string_view kChannelsClosed = "каналы появятся в открытом тестнете";

struct Channel {
  static constexpr std::string_view kJsonName = "Channel";
  std::string channel_id;
  std::string name;
  bool is_owner = false;

  template <class V>
  void fields(V& v) {
    v("channel_id", channel_id);
    v("name", name);
    v("is_owner", is_owner);
  }
  bool operator==(const Channel&) const = default;
};

// Newest first, ties in index order; ids without a readable record are left out.
base::Result<std::vector<Channel>, std::string> list_channels(AppState& state);

base::Result<std::string, std::string> create_channel(AppState& state, std::string_view name);
base::Result<void, std::string> channel_post(AppState& state, std::string_view channel_id,
                                             std::string_view text);
base::Result<void, std::string> channel_post_file(AppState& state, std::string_view channel_id,
                                                  std::string_view path);
base::Result<void, std::string> channel_sync(AppState& state, std::string_view channel_id);
base::Result<std::string, std::string> subscribe_channel(AppState& state, std::string_view invite);
base::Result<std::string, std::string> channel_invite_link(AppState& state,
                                                           std::string_view channel_id);

}  // namespace app_lib
