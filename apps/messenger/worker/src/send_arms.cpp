// Jobs 3 and 4: one text and one file to a contact. A text send is journalled before its job
// is posted; the arm settles the journal entry by the outcome, so that a send that did not
// leave is posted again after a restart.
#include <algorithm>
#include <array>
#include <cstdio>

#include "arm_support.h"
#include "messenger_app/messaging/envelope_id.h"
#include "messenger_app/messaging/picked_content.h"
#include "messenger_app/one_to_one/send_job.h"
#include "messenger_app/receipts/receipt_retry.h"
#include "messenger_app/worker/failure_texts.h"
#include "messenger_app/worker/pending_sends.h"
#include "messenger_store/accepted_sends.h"
#include "messenger_store/chats.h"

namespace messenger_app::runtime::arms {

namespace {

namespace store = messenger_store;
using messaging::ChatStatus;

constexpr std::string_view kHistoryReadFailed = "send-history-read";

// The statuses of a message that already left: its journal entry has no more work to do.
bool already_left(std::string_view status) {
  constexpr std::array<std::string_view, 4> kLeft = {
      store::kStatusAcceptedByRelay, store::kStatusDegraded, store::kStatusFetched,
      store::kStatusAcked};
  return std::ranges::find(kLeft, status) != kLeft.end();
}

void send_text(JobContext& ctx, jobs::SendMsg& job, const JitterSource& jitter) {
  const AcceptedSend& message = job.message;
  auto journal = pending_sends(ctx.db, ctx.history_key);
  if (!journal) {
    ctx.report(UiEvent{events::SyncFailed{message.chat_id, std::string(journal.error())}});
    return;
  }
  // Settled or withdrawn since it was posted.
  if (std::ranges::none_of(*journal, [&](const AcceptedSend& entry) {
        return entry.message_id == message.message_id && entry.contact_id == message.contact_id;
      }))
    return;
  auto rows = store::list_chat_messages(ctx.db, message.chat_id);
  if (!rows) {
    ctx.report(UiEvent{events::SyncFailed{message.chat_id, std::string(kHistoryReadFailed)}});
    return;
  }
  if (std::ranges::any_of(*rows, [&](const store::ChatMessageRow& row) {
        return row.message_id == message.message_id && already_left(row.status);
      })) {
    (void)store::finish_accepted_send(ctx.db, message.message_id, message.contact_id);
    return;
  }
  if (job.new_message) {
    (void)messaging::receipt_retry::ack_retry_new_outgoing(ctx.db, message.contact_id,
                                                           messaging::unix_now_secs());
  }

  jitter_before_send(jitter);
  auto sent = run_race(ctx.race, [&](std::stop_token stop) {
    return messaging::cached_send_with(
        ctx.db, ctx.history_key, job.target.transport, ctx.session_cache,
        {.relay_base = job.target.relay,
         .sender_id = message.sender_id,
         .message = {.contact_id = message.contact_id,
                     .contact_mailbox = message.contact_mailbox,
                     .chat_id = message.chat_id,
                     .message_id = message.message_id,
                     .text = base::as_bytes(message.text)}},
        stop);
  });
  if (!sent) return;  // the journal entry and the row stay for the wipe and the next resumption
  if (!sent->has_value()) {
    (void)store::update_chat_message_status(ctx.db, message.message_id, store::kStatusFailed);
    report_send_failed(ctx, message.chat_id, message.message_id, sent->error());
    return;
  }
  const ChatStatus status = **sent;
  // A send that no relay took keeps its entry, so that the next resumption tries again.
  if (status != ChatStatus::Failed)
    (void)store::finish_accepted_send(ctx.db, message.message_id, message.contact_id);
  ctx.report(UiEvent{events::SendStatus{message.chat_id, message.message_id, status}});
}

void send_file(JobContext& ctx, jobs::SendFile& job, AttachmentService& attachments,
               const JitterSource& jitter) {
  // Taken from the job so that the staged copy goes when the arm ends, whatever happened.
  const OutgoingFile file = std::move(job.file);
  jitter_before_send(jitter);
  if (!outgoing_file_opens(ctx, file, job.chat_id, job.message_id, [&] {
        (void)store::update_chat_message_status(ctx.db, job.message_id, store::kStatusFailed);
      }))
    return;
  auto sent = run_race(ctx.race, [&](std::stop_token stop) {
    return attachments.send_to_contact(service_call(ctx, job.target, std::move(stop)),
                                       ctx.session_cache,
                                       {.contact_id = job.contact_id,
                                        .contact_mailbox = job.contact_mailbox,
                                        .sender_id = job.sender_id,
                                        .chat_id = job.chat_id,
                                        .message_id = job.message_id,
                                        .file = file.path()});
  });
  if (!sent) return;
  if (!sent->has_value()) {
    (void)store::update_chat_message_status(ctx.db, job.message_id, store::kStatusFailed);
    report_send_failed(ctx, job.chat_id, job.message_id, sent->error());
    return;
  }
  ctx.report(UiEvent{events::SendStatus{job.chat_id, job.message_id, **sent}});
}

}  // namespace

void report_send_failed(JobContext& ctx, std::string_view chat_id, std::string_view message_id,
                        const messaging::MessagingError& error) {
  report_send_failed(ctx, events::SendFailed{error.ui_failure(), std::string(chat_id),
                                             std::string(message_id), messaging::debug(error)});
}

void report_send_failed(JobContext& ctx, events::SendFailed failed) {
  // One line per failure for whoever runs the program from a terminal: the code and the
  // error's own words, which name no message text and no key. Control characters become
  // spaces, so that a line stays a line.
  std::string detail = failed.detail;
  for (char& ch : detail)
    if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) ch = ' ';
  std::fprintf(stderr, "[send] code=%s detail=%s\n",
               std::string(failure_code_text(failed.failure.code)).c_str(), detail.c_str());
  ctx.report(UiEvent{std::move(failed)});
}

bool outgoing_file_opens(JobContext& ctx, const OutgoingFile& file, std::string_view chat_id,
                         std::string_view message_id, const std::function<void()>& fail_row) {
  if (messaging::picked_content::opens_as_regular_file(file.path().string())) return true;
  fail_row();
  report_send_failed(ctx, events::SendFailed{{.code = messaging::UiFailureCode::Internal},
                                             std::string(chat_id), std::string(message_id),
                                             std::string(kOutgoingFileUnreadable)});
  return false;
}

void add_send_arms(JobArms& arms, const ArmBuild& build) {
  install<jobs::SendMsg>(arms, [jitter = build.settings.jitter](JobContext& ctx,
                                                                  jobs::SendMsg& job) {
    send_text(ctx, job, jitter);
  });
  if (auto attachments = build.services->attachments) {
    install<jobs::SendFile>(arms, [attachments, jitter = build.settings.jitter](
                                      JobContext& ctx, jobs::SendFile& job) {
      send_file(ctx, job, *attachments, jitter);
    });
  }
}

}  // namespace messenger_app::runtime::arms
