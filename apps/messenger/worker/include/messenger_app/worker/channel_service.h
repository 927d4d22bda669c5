// The broadcast channels as the worker's channel arms and its sync-all reach them: the channel
// mailbox's registration, a text or file post, the fetch of new posts, and the re-issue of the
// read tokens of the channels this identity owns. Implemented over the channels subsystem in
// the program and scripted in tests. Called on the worker thread only; every relay request
// takes the call's stop token.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "messenger_app/messaging/chat_status.h"
#include "messenger_app/messaging/messaging_error.h"
#include "messenger_app/worker/service_call.h"

namespace messenger_app::runtime {

class ChannelService {
 public:
  virtual ~ChannelService() = default;
  virtual messaging::Result<void> register_channel(const ServiceCall& call,
                                                   std::string_view channel_id) = 0;
  // The post is stored as an outgoing row of "channel:{channel_id}" under an id of its own;
  // the row's delivery state.
  virtual messaging::Result<messaging::ChatStatus> post(const ServiceCall& call,
                                                        std::string_view channel_id,
                                                        std::string_view text) = 0;
  virtual messaging::Result<messaging::ChatStatus> post_file(
      const ServiceCall& call, std::string_view channel_id, const std::filesystem::path& file) = 0;
  // The posts taken in.
  virtual messaging::Result<size_t> sync(const ServiceCall& call, std::string_view channel_id) = 0;
  // The current read token set again for every owned channel; outcomes are the channels' own.
  virtual void reissue_owned_read_tokens(const ServiceCall& call) = 0;
};

}  // namespace messenger_app::runtime
