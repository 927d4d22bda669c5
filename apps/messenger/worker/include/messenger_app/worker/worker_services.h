// WorkerServices: the subsystems that the worker's job arms reach through interfaces rather
// than by direct calls (attachments, groups, channels, and whatever later arms add), so that
// each can be scripted in the worker's tests. The program builds one bundle of the real
// services per worker (production_services.h); the arms keep it for the worker's life. A kind
// whose service is missing gets no arm, so the loop drops its jobs. Shared, read-only once
// built; the services themselves are called on the worker thread only.
#pragma once

#include <memory>

#include "messenger_app/worker/attachment_service.h"
#include "messenger_app/worker/channel_service.h"
#include "messenger_app/worker/group_service.h"

namespace messenger_app::runtime {

struct WorkerServices {
  std::shared_ptr<AttachmentService> attachments;
  std::shared_ptr<GroupService> groups;
  std::shared_ptr<ChannelService> channels;
};

}  // namespace messenger_app::runtime
