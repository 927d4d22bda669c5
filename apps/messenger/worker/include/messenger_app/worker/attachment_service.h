// The attachments service as the worker's file-send arm reaches it: one staged file sent to
// one contact for a row already stored "Sending". Implemented over the attachments subsystem
// in the program and scripted in tests. Called on the worker thread only.
#pragma once

#include <filesystem>
#include <string_view>

#include "messenger_app/messaging/chat_status.h"
#include "messenger_app/messaging/messaging_error.h"
#include "messenger_app/messaging/session_cache.h"
#include "messenger_app/worker/service_call.h"

namespace messenger_app::runtime {

// One file for one contact; the views live for the call.
struct ContactFileSend {
  std::string_view contact_id;
  std::string_view contact_mailbox;
  std::string_view sender_id;
  std::string_view chat_id;
  std::string_view message_id;
  const std::filesystem::path& file;  // the staged copy
};

class AttachmentService {
 public:
  virtual ~AttachmentService() = default;
  // The row's new status, or the failure (the arm then marks the row "Failed"). A stop ends the
  // send at the request in flight, writing nothing after it.
  virtual messaging::Result<messaging::ChatStatus> send_to_contact(
      const ServiceCall& call, messaging::SessionCache& sessions, const ContactFileSend& send) = 0;
};

}  // namespace messenger_app::runtime
