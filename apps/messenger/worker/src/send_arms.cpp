// Jobs 3 and 4: one text and one file to a contact, and job 25, a text to an MLS group. A send
// is journalled before its job is posted; the arm settles the journal entry by the outcome
// (send_record.h): a message a relay took leaves the journal, one that no relay took for a
// reason that passes waits for the network and goes again by the schedule of send_retry.h, any
// other failure ends it "Not sent". A file's later attempts are text jobs whose record names
// the file: they send its kept copy; a group message's are text jobs whose record names its
// group: they upload its file from the kept copy while no relay took it, then send the copies
// it kept; an MLS text's, the payload it was sealed as.
#include <algorithm>
#include <array>
#include <cstdio>

#include "arm_support.h"
#include "base/encoding.h"
#include "messenger_app/delivery/relay_term_cache.h"
#include "messenger_app/messaging/envelope_id.h"
#include "messenger_app/messaging/first_set_retry.h"
#include "messenger_app/one_to_one/send_job.h"
#include "messenger_app/receipts/receipt_retry.h"
#include "messenger_app/registration/device_link_state.h"
#include "messenger_app/worker/failure_texts.h"
#include "messenger_app/worker/kept_file.h"
#include "messenger_app/worker/messaging_worker.h"
#include "messenger_app/worker/send_record.h"
#include "messenger_app/worker/send_retry.h"
#include "messenger_store/chats.h"
#include "picked_content/picked_content.h"

namespace messenger_app::runtime::arms {

namespace {

namespace store = messenger_store;
using messaging::ChatStatus;
using messaging::MessagingError;
using Clock = std::chrono::steady_clock;

// The send's next attempt after one that no relay took: its record with the schedule moved,
// and the wait. Nothing once its window, an envelope's lifetime from the person's send, has
// closed.
struct NextAttempt {
  AcceptedSend record;
  std::chrono::milliseconds delay;
};
std::optional<NextAttempt> next_attempt(store::EncryptedDb& db, AcceptedSend next,
                                        uint32_t retry_after_secs,
                                        const SendRetrySchedule& schedule) {
  const uint64_t now = messaging::unix_now_secs();
  if (next.accepted_at == 0) next.accepted_at = now;  // journalled before it was recorded
  if (next.wait_until == 0)
    next.wait_until = next.accepted_at + relay_term_cache::longest_known_term(db);
  if (now >= next.wait_until) return std::nullopt;
  ++next.attempts;
  const auto delay = std::min<std::chrono::milliseconds>(
      send_retry_delay(schedule, next.attempts, messaging::os_random_u64(), retry_after_secs),
      std::chrono::seconds(next.wait_until - now));
  return NextAttempt{std::move(next), delay};
}

// The next attempt due in the worker's list.
void wait_in_list(JobContext& ctx, const RelayTarget& target, const NextAttempt& next) {
  std::fprintf(stderr, "[send] waiting for the network, attempt %u again in %lld ms\n",
               next.record.attempts, static_cast<long long>(next.delay.count()));
  ctx.waiting_sends.wait(jobs::SendMsg{.target = target, .message = next.record},
                         Clock::now() + next.delay);
}

// Whether the send, which no relay took for the reason `code` that passes, waits for the
// network: its schedule moved in the journal, its row "WaitingForNetwork" with that reason and
// the next attempt due in the worker's list. False once its window has closed.
bool wait_for_network(JobContext& ctx, const jobs::SendMsg& job, messaging::UiFailureCode code,
                      uint32_t retry_after_secs, bool may_have_reached,
                      const SendRetrySchedule& schedule) {
  auto next = next_attempt(ctx.db, job.message, retry_after_secs, schedule);
  if (!next) return false;
  if (!send_record::keep_waiting(ctx.db, next->record, ctx.history_key, failure_code_text(code),
                                 may_have_reached))
    return true;  // withdrawn
  wait_in_list(ctx, job.target, *next);
  return true;
}

// Whether an attempt whose claim gave `claim` goes ahead; a store that cannot be read is
// reported.
bool goes_ahead(JobContext& ctx, send_record::Claim claim, const std::string& chat_id) {
  if (claim == send_record::Claim::Unreadable)
    ctx.report(UiEvent{events::SyncFailed{chat_id, std::string(kRefusedStoreRead)}});
  return claim == send_record::Claim::Attempt;
}

// Whether the send is held because the account dropped this device, so that nothing of it goes
// out as the account: its journal entry ends and a row none of whose copies left turns "Failed"
// with "device-unlinked" (reported as a failed send), which keeps the person's text in the chat,
// saying why it stayed. A group file's kept copy goes with it, as with any group send that does
// not go ahead; a one-to-one file's stays with its row, as a failed file's does.
bool held_as_unlinked(JobContext& ctx, const AcceptedSend& message) {
  if (!registration::device_unlinked(ctx.db)) return false;
  const messaging::UiFailureCode code = messaging::UiFailureCode::DeviceUnlinked;
  if (send_record::end_unsent(ctx.db, message, failure_code_text(code)))
    report_send_failed(ctx, events::SendFailed{{.code = code},
                                               message.chat_id,
                                               message.message_id,
                                               std::string(registration::kDeviceUnlinkedText)});
  if (!message.group_id.empty()) kept_file::forget(ctx.attachments_dir, message.message_id);
  return true;
}

// Whether the journalled send goes ahead now (its row "Sending").
bool claimed(JobContext& ctx, const AcceptedSend& message) {
  return goes_ahead(ctx, send_record::claim_attempt(ctx.db, message), message.chat_id);
}

// After an attempt that no relay took: it waits for the network when the failure passes and
// its window is open, else the send ends "Failed" with the failure's code. Whether it waits.
bool after_refusal(JobContext& ctx, const jobs::SendMsg& job, const MessagingError& error,
                   const ArmSettings& settings) {
  const AcceptedSend& message = job.message;
  const auto* relay_error = std::get_if<messenger_relay_client::RelayClientError>(&error.payload);
  const uint32_t retry_after = relay_error ? relay_error->retry_after_secs() : 0;
  const bool may_have_reached = relay_error && relay_error->may_have_arrived();
  const messaging::UiFailureCode code = error.ui_failure().code;
  if (passes(code) &&
      wait_for_network(ctx, job, code, retry_after, may_have_reached, settings.send_retry)) {
    ctx.report(UiEvent{
        events::SendStatus{message.chat_id, message.message_id, ChatStatus::WaitingForNetwork}});
    return true;
  }
  send_record::fail(ctx.db, message, failure_code_text(code), may_have_reached);
  report_send_failed(ctx, message.chat_id, message.message_id, error);
  return false;
}

// A one-to-one send that its contact's relays took (or that waits for the contact's key): its
// status reported, and the worker's bundle check asked for soon, since the contact may hear
// only another computer of this identity now (own_bundle_check.h).
void reached_contacts_relays(JobContext& ctx, const AcceptedSend& message, ChatStatus status) {
  ctx.report(UiEvent{events::SendStatus{message.chat_id, message.message_id, status}});
  if (ctx.own_bundle) ctx.own_bundle->text_sent();
}

void send_text(JobContext& ctx, jobs::SendMsg& job, const ArmSettings& settings) {
  const AcceptedSend& message = job.message;
  if (held_as_unlinked(ctx, message) || !claimed(ctx, message)) return;
  if (job.new_message) {
    (void)messaging::receipt_retry::ack_retry_new_outgoing(ctx.db, message.contact_id,
                                                           messaging::unix_now_secs());
  }

  jitter_before_send(settings.jitter);
  std::optional<messenger_relay_client::RelayClientError> refusal;
  auto sent = run_race(ctx.race, [&](std::stop_token stop) {
    return messaging::cached_send_with(ctx.db, ctx.history_key, job.target.transport,
                                       ctx.session_cache,
                                       {.relay_base = job.target.relay,
                                        .sender_id = message.sender_id,
                                        .message = {.contact_id = message.contact_id,
                                                    .contact_mailbox = message.contact_mailbox,
                                                    .chat_id = message.chat_id,
                                                    .message_id = message.message_id,
                                                    .text = base::as_bytes(message.text),
                                                    .refusal = &refusal,
                                                    .record_failure = false}},
                                       stop);
  });
  if (!sent) return;  // the journal entry and the row stay for the wipe and the next resumption
  // A letter parked for the contact's key goes with the letters, not with the journal.
  if (sent->has_value() && **sent != ChatStatus::Failed) {
    send_record::settle_left(ctx.db, message);
    reached_contacts_relays(ctx, message, **sent);
    return;
  }
  (void)after_refusal(ctx, job,
                      sent->has_value()
                          ? MessagingError::relay(refusal.value_or(
                                messenger_relay_client::RelayClientError::Kind::RelayUnavailable))
                          : sent->error(),
                      settings);
}

// One attempt at a journalled file send: from the staged pick of the person's send, else from
// the file's kept copy, staged for this attempt alone and wiped when it ends.
void send_file(JobContext& ctx, const jobs::SendMsg& job, OutgoingFile picked,
               AttachmentService* attachments, const ArmSettings& settings) {
  const AcceptedSend& message = job.message;
  if (held_as_unlinked(ctx, message) || !claimed(ctx, message)) return;
  OutgoingFile file = std::move(picked);
  if (file.path().empty())
    file = kept_file::stage(ctx.history_key, ctx.attachments_dir, message.message_id)
               .value_or(OutgoingFile({}));
  jitter_before_send(settings.jitter);
  const auto fail_row = [&] {
    send_record::fail(ctx.db, message, failure_code_text(messaging::UiFailureCode::Internal));
  };
  if (!attachments) {
    fail_row();
    report_send_failed(ctx, events::SendFailed{{.code = messaging::UiFailureCode::Internal},
                                               message.chat_id,
                                               message.message_id,
                                               "no attachment service"});
    return;
  }
  if (!outgoing_file_opens(ctx, file, message.chat_id, message.message_id, fail_row)) return;
  auto sent = run_race(ctx.race, [&](std::stop_token stop) {
    return attachments->send_to_contact(service_call(ctx, job.target, std::move(stop)),
                                        ctx.session_cache,
                                        {.contact_id = message.contact_id,
                                         .contact_mailbox = message.contact_mailbox,
                                         .sender_id = message.sender_id,
                                         .chat_id = message.chat_id,
                                         .message_id = message.message_id,
                                         .file = file.path()});
  });
  if (!sent) return;  // the journal entry and the kept copy stay for the next resumption
  if (sent->has_value() && **sent != ChatStatus::Failed) {
    send_record::settle_left(ctx.db, message);
    kept_file::forget(ctx.attachments_dir, message.message_id);
    reached_contacts_relays(ctx, message, **sent);
    return;
  }
  (void)after_refusal(
      ctx, job, sent->has_value() ? MessagingError(MessagingError::Kind::Store) : sent->error(),
      settings);
}

// The upload of a group file whose message has not begun, from the staged pick of the person's
// send, else from the file's kept copy. Whether its message goes ahead now, with the text that
// carries the file journalled; otherwise the upload waits for the network as a one-to-one
// send does, or the send has ended and its kept copy has gone.
bool uploaded_group_file(JobContext& ctx, const RelayTarget& target, AcceptedSend& message,
                         OutgoingFile picked, GroupService& groups, const ArmSettings& settings) {
  OutgoingFile file = std::move(picked);
  if (file.path().empty())
    file = kept_file::stage(ctx.history_key, ctx.attachments_dir, message.message_id)
               .value_or(OutgoingFile({}));
  const auto forget_file = [&] { kept_file::forget(ctx.attachments_dir, message.message_id); };
  if (!outgoing_file_opens(ctx, file, message.chat_id, message.message_id, [&] {
        send_record::fail(ctx.db, message, failure_code_text(messaging::UiFailureCode::Internal));
        forget_file();
      }))
    return false;
  auto payload = run_race(ctx.race, [&](std::stop_token stop) {
    return groups.upload_file(service_call(ctx, target, std::move(stop)), message.sender_id,
                              file.path());
  });
  if (!payload) return false;  // the journal entry and the kept copy stay for the next resumption
  if (!*payload) {
    if (!after_refusal(ctx, jobs::SendMsg{.target = target, .message = message}, payload->error(),
                       settings))
      forget_file();
    return false;
  }
  if (!send_record::record_upload(ctx.db, ctx.history_key, message, std::move(**payload)))
    return false;
  forget_file();
  return true;
}

// The person's MLS send as its handle journalled it.
AcceptedSend mls_record(const jobs::MlsSend& job) {
  const std::string chat_id = mls_chat_id(job.group_id);
  return {.contact_id = chat_id,
          .chat_id = chat_id,
          .message_id = job.message_id,
          .text = job.text,
          .mls_group = job.group_id};
}

}  // namespace

void send_group_message(JobContext& ctx, const RelayTarget& target, AcceptedSend message,
                        OutgoingFile picked, GroupService* groups, const ArmSettings& settings) {
  if (held_as_unlinked(ctx, message)) return;
  const send_record::GroupClaim claimed =
      send_record::claim_group_attempt(ctx.db, ctx.history_key, message);
  const bool first = claimed.first;
  if (!goes_ahead(ctx, claimed.claim, message.chat_id)) return;
  const std::string never_taken(failure_code_text(messaging::UiFailureCode::RelayUnreachable));
  if (!groups) {
    send_record::end_group(ctx.db, message, failure_code_text(messaging::UiFailureCode::Internal));
    kept_file::forget(ctx.attachments_dir, message.message_id);
    report_send_failed(ctx, events::SendFailed{{.code = messaging::UiFailureCode::Internal},
                                               message.chat_id,
                                               message.message_id,
                                               "no group service"});
    return;
  }
  if (first) jitter_before_send(settings.jitter);
  if (!message.begun &&
      !uploaded_group_file(ctx, target, message, std::move(picked), *groups, settings))
    return;
  // Set inside the transaction that settles the attempt, with the copies it kept.
  bool settled = false;
  std::optional<NextAttempt> next;
  const CopiesSettled on_settled = [&](size_t kept) -> messaging::Result<void> {
    next = kept > 0 ? next_attempt(ctx.db, message, 0, settings.send_retry) : std::nullopt;
    auto waits = send_record::settle_group(
        ctx.db, ctx.history_key, message, kept,
        next ? std::optional<AcceptedSend>(next->record) : std::nullopt, never_taken);
    if (!waits) return base::fail(MessagingError::Kind::Store);
    if (!*waits) next.reset();
    settled = true;
    return {};
  };
  auto sent = run_race(ctx.race, [&](std::stop_token stop) -> messaging::Result<ChatStatus> {
    const ServiceCall call = service_call(ctx, target, std::move(stop));
    if (first)
      return groups->send(call, message.group_id, message.sender_id, message.message_id,
                          message.text, on_settled);
    TRY(groups->resend(call, message.group_id, message.message_id, on_settled));
    auto row = store::chat_message_in(ctx.db, message.chat_id, message.message_id);
    if (!row || !*row) return base::fail(MessagingError::Kind::Store);
    return messaging::chat_status_from_name((*row)->status).value_or(ChatStatus::Failed);
  });
  if (!sent) return;  // the entry and the row stay: start-up ends a first attempt cut short
  if (next) wait_in_list(ctx, target, *next);
  if (!*sent) {
    if (!settled)
      send_record::end_group(ctx.db, message, failure_code_text(sent->error().ui_failure().code));
    report_send_failed(ctx, message.chat_id, message.message_id, sent->error());
    return;
  }
  ctx.report(UiEvent{events::SendStatus{message.chat_id, message.message_id, **sent}});
}

void send_mls_text(JobContext& ctx, const RelayTarget& target, AcceptedSend message,
                   MlsService* mls, const ArmSettings& settings) {
  if (held_as_unlinked(ctx, message)) return;
  const auto seal = [&]() -> base::Result<MlsAppMessage, std::string> {
    if (!mls) return base::fail(std::string("no MLS service"));
    return mls->seal_app_message(ctx.db, message.mls_group, message.text);
  };
  const auto epoch_now = [&]() -> std::optional<uint64_t> {
    return mls ? mls->epoch(ctx.db, message.mls_group) : std::nullopt;
  };
  const send_record::MlsClaim claimed =
      send_record::claim_mls_attempt(ctx.db, ctx.history_key, message, seal, epoch_now);
  if (claimed.ended) {
    // The event knows no code of its own for a changed group: its row names it.
    report_send_failed(ctx, events::SendFailed{{.code = messaging::UiFailureCode::Internal},
                                               message.chat_id,
                                               message.message_id,
                                               *claimed.ended});
    return;
  }
  if (!goes_ahead(ctx, claimed.claim, message.chat_id)) return;
  if (claimed.first) jitter_before_send(settings.jitter);
  const std::vector<ChatStatus> none_took(message.mls_recipients.size(), ChatStatus::Failed);
  // An end that no attempt can mend: the members who took it keep it, the row says so.
  const auto end_with = [&](messaging::UiFailureCode code, std::string detail) {
    (void)send_record::settle_mls(ctx.db, ctx.history_key, message, none_took, std::nullopt,
                                  failure_code_text(code));
    report_send_failed(
        ctx, events::SendFailed{{.code = code}, message.chat_id, message.message_id, detail});
  };
  auto payload = base::from_base64(message.mls_payload);
  if (!payload)
    return end_with(messaging::UiFailureCode::Internal, "kept MLS payload is unreadable");
  auto delivered = run_race(ctx.race, [&](std::stop_token stop) {
    return mls->broadcast(ctx.db, target.relay, target.transport, *payload, message.mls_recipients,
                          message.message_id, stop);
  });
  if (!delivered) return;  // the entry and its payload stay for the next resumption
  if (!*delivered && !passes(delivered->error().ui_failure().code))
    return end_with(delivered->error().ui_failure().code, messaging::debug(delivered->error()));
  // A broadcast that could not start took it to no member.
  const std::vector<ChatStatus> states = *delivered ? std::move(**delivered) : none_took;
  AcceptedSend left_over = message;
  left_over.mls_recipients.clear();
  for (size_t i = 0; i < states.size() && i < message.mls_recipients.size(); ++i)
    if (states[i] == ChatStatus::Failed)
      left_over.mls_recipients.push_back(message.mls_recipients[i]);
  std::optional<NextAttempt> next;
  if (!left_over.mls_recipients.empty())
    next = next_attempt(ctx.db, std::move(left_over), 0, settings.send_retry);
  const auto code = messaging::UiFailureCode::RelayUnreachable;
  auto state = send_record::settle_mls(
      ctx.db, ctx.history_key, message, states,
      next ? std::optional<AcceptedSend>(next->record) : std::nullopt, failure_code_text(code));
  if (!state) {
    ctx.report(UiEvent{events::SyncFailed{message.chat_id, std::string(kRefusedStoreWrite)}});
    return;
  }
  if (next) wait_in_list(ctx, target, *next);
  if (*state == ChatStatus::Failed) {
    report_send_failed(
        ctx, events::SendFailed{
                 {.code = code}, message.chat_id, message.message_id, "no relay took the message"});
    return;
  }
  ctx.report(UiEvent{events::SendStatus{message.chat_id, message.message_id, *state}});
}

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
  if (::picked_content::opens_as_regular_file(file.path().string())) return true;
  fail_row();
  report_send_failed(ctx, events::SendFailed{{.code = messaging::UiFailureCode::Internal},
                                             std::string(chat_id),
                                             std::string(message_id),
                                             std::string(kOutgoingFileUnreadable)});
  return false;
}

void add_send_arms(JobArms& arms, const ArmBuild& build) {
  std::shared_ptr<AttachmentService> attachments = build.services->attachments;
  std::shared_ptr<GroupService> groups = build.services->groups;
  std::shared_ptr<MlsService> mls = build.services->mls;
  install<jobs::SendMsg>(arms, [attachments, groups, mls, settings = build.settings](
                                   JobContext& ctx, jobs::SendMsg& job) {
    if (!job.message.mls_group.empty()) {
      send_mls_text(ctx, job.target, job.message, mls.get(), settings);
    } else if (!job.message.group_id.empty()) {
      send_group_message(ctx, job.target, job.message, OutgoingFile({}), groups.get(), settings);
    } else if (job.message.file.empty()) {
      send_text(ctx, job, settings);
    } else {
      send_file(ctx, job, OutgoingFile({}), attachments.get(), settings);
    }
  });
  install<jobs::SendFile>(
      arms, [attachments, settings = build.settings](JobContext& ctx, jobs::SendFile& job) {
        send_file(ctx, jobs::SendMsg{.target = job.target, .message = job.message},
                  std::move(job.file), attachments.get(), settings);
      });
  if (!mls) return;
  install<jobs::MlsSend>(arms,
                         [mls, settings = build.settings](JobContext& ctx, jobs::MlsSend& job) {
                           send_mls_text(ctx, job.target, mls_record(job), mls.get(), settings);
                         });
}

}  // namespace messenger_app::runtime::arms
