/*
 * Answers service calls from a script the test sets up. The overrides other than note_key_changed
 * flatten their arguments into a line of text and hand it to run, which records it, looks up the
 * answer by a short method name and returns a number or an error; as_status and as_count turn that
 * into the type the interface wants. Group sends and resends also update the message row and
 * report a kept count. Answers and holds must be set before the call they should affect, because
 * run reads them once at its start.
 */
#include "arm_fakes.h"

#include <optional>
#include <thread>

#include "messenger_store/chats.h"

namespace messenger_app::runtime::testing {

void ScriptedCalls::answer(const std::string& method, messaging::Result<uint64_t> outcome) {
  // The lock lets a test change an answer while the worker runs; the newest one replaces any
  // earlier answer for that method.
  std::lock_guard lock(mutex_);
  answers_.insert_or_assign(method, std::move(outcome));
}

void ScriptedCalls::hold(const std::string& method) {
  std::lock_guard lock(mutex_);
  // One method is held at a time: holding another lets later calls of the first through, but a
  // call already waiting keeps waiting for its stop.
  held_ = method;
}

std::vector<std::string> ScriptedCalls::calls() {
  std::lock_guard lock(mutex_);
  // Returns a copy made under the lock, so the test can look through it while the worker goes on
  // recording.
  return calls_;
}

bool ScriptedCalls::saw_stop_token_armed(const std::string& method) {
  std::lock_guard lock(mutex_);
  return armed_.contains(method);
}

// Copies the answer and the hold decision under the lock and then works without it, so a held call
// does not block a test that asks for calls(). For example, after answer("rekey", 2), a rekey of
// "g1" by "me" records "rekey g1 me" and returns 2.
messaging::Result<uint64_t> ScriptedCalls::run(const ServiceCall& call, const std::string& method,
                                               const std::string& record, std::string_view chat,
                                               std::string_view message_id) {
  std::optional<messaging::Result<uint64_t>> answer;
  bool held = false;
  {
    std::lock_guard lock(mutex_);
    calls_.push_back(method + " " + record);
    // A token with no stop source behind it reports false here, so an entry shows that the caller
    // wired a real stop into the call. Entries are not removed, so one armed call is enough.
    if (call.stop.stop_possible()) armed_.insert_or_assign(method, true);
    held = held_ == method;
    if (auto found = answers_.find(method); found != answers_.end()) answer = found->second;
  }
  if (held) {
    // A hold wins over a scripted answer. The row is written before the wait, so a test that stops
    // the call finds it still "Sending"; the result of the write is ignored, and the wait follows
    // either way.
    base::Bytes body = messaging::encrypt_history(call.history_key, base::as_bytes("held"));
    (void)messenger_store::put_chat_message(call.db, {.message_id = message_id,
                                                      .chat_id = chat,
                                                      .direction = "out",
                                                      .relay_envelope_id = std::nullopt,
                                                      .status = messenger_store::kStatusSending,
                                                      .body = body});
    auto until = std::chrono::steady_clock::now() + kHeldCallLimit;
    while (!call.stop.stop_requested() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // A stop and the time limit end in the same error, so the result alone does not tell a test
    // which of them ended the wait.
    return base::fail(MessagingError::relay(messenger_relay_client::RelayClientError{}));
  }
  // A method without a script fails rather than returning 0, so a call the test did not prepare
  // for cannot pass as a success.
  if (!answer) return base::fail(MessagingError(MessagingError::Kind::Crypto));
  return *answer;
}

messaging::Result<ChatStatus> ScriptedCalls::as_status(messaging::Result<uint64_t> outcome) {
  if (!outcome) return base::fail(outcome.error());
  return ChatStatus(*outcome);
}

messaging::Result<size_t> ScriptedCalls::as_count(messaging::Result<uint64_t> outcome) {
  if (!outcome) return base::fail(outcome.error());
  return size_t(*outcome);
}

messaging::Result<ChatStatus> ScriptedGroups::send(
    const ServiceCall& call, std::string_view group_id, std::string_view own_mailbox,
    std::string_view message_id, std::string_view text, const CopiesSettled& settled) {
  // Group "g1", mailbox "me", message "m1" and text "hi" are recorded as "send g1 me m1 hi". The
  // "group:g1" chat id is used only for the row of a held call.
  auto sent = as_status(run(call, "send", join({group_id, own_mailbox, message_id, text}),
                            "group:" + std::string(group_id), message_id));
  // As the real send does, the row holds the summary when the send settles.
  if (sent && settled) {
    if (!messenger_store::update_chat_message_status(call.db, message_id, messaging::name(*sent)))
      return base::fail(MessagingError::Kind::Store);
    // The count is taken only after the row was updated, so a failed update leaves kept untouched.
    // An error from the callback replaces the status as the result.
    TRY(settled(next_kept()));
  }
  return sent;
}

messaging::Result<size_t> ScriptedGroups::resend(const ServiceCall& call, std::string_view group_id,
                                                 std::string_view message_id,
                                                 const CopiesSettled& settled) {
  auto went = TRY(as_count(run(call, "resend", join({group_id, message_id}))));
  // A copy that went makes the row sent, as the real resend does.
  if (went > 0 && !messenger_store::update_chat_message_status(call.db, message_id,
                                                               messenger_store::kStatusDegraded))
    return base::fail(MessagingError::Kind::Store);
  // Unlike in send, the row update above does not depend on a callback. With an answer of 0 and
  // kept holding 3, the row keeps its status, the callback gets 3 and the caller gets 0.
  if (settled) TRY(settled(next_kept()));
  return went;
}

size_t ScriptedGroups::next_kept() {
  // front() on an empty deque is undefined, so this check must come first. With kept at {2, 0},
  // the calls give 2, 0 and then 0 from here on.
  if (kept.empty()) return 0;
  const size_t next = kept.front();
  kept.pop_front();
  return next;
}

messaging::Result<std::string> ScriptedGroups::upload_file(const ServiceCall& call,
                                                           std::string_view own_mailbox,
                                                           const std::filesystem::path& file) {
  // The scripted number is dropped and only an error matters. Just the file name is recorded, so a
  // test's expected text does not depend on its scratch directory.
  TRY(run(call, "upload", join({own_mailbox, file.filename().string()})));
  return "file " + file.filename().string();
}

messaging::Result<GroupSyncReport> ScriptedGroups::sync(const ServiceCall& call,
                                                        std::string_view own_mailbox,
                                                        base::ByteView owner_token) {
  auto count = TRY(as_count(run(call, "sync", join({own_mailbox, base::as_text(owner_token)}))));
  // The failures and rows are passed without a move, so they stay in place for the next sync to
  // report again.
  return GroupSyncReport{count, upkeep_failures, rows};
}

messaging::Result<size_t> ScriptedGroups::distribute(const ServiceCall& call,
                                                     std::string_view group_id,
                                                     std::string_view own_mailbox) {
  return as_count(run(call, "distribute", join({group_id, own_mailbox})));
}

messaging::Result<size_t> ScriptedGroups::rekey(const ServiceCall& call, std::string_view group_id,
                                                std::string_view own_mailbox) {
  return as_count(run(call, "rekey", join({group_id, own_mailbox})));
}

// Does not go through run: the call cannot be held or scripted to fail, and it shows up in noted
// instead of calls().
messaging::Result<void> ScriptedGroups::note_key_changed(messenger_store::EncryptedDb&,
                                                         std::string_view contact_id) {
  noted.push_back(std::string(contact_id));
  return {};
}

std::string ScriptedGroups::join(std::initializer_list<std::string_view> parts) {
  std::string out;
  // The space goes in only once there is text before it: {"g1", "m1"} gives "g1 m1", and an empty
  // first part leaves no leading space.
  for (std::string_view part : parts) out += (out.empty() ? "" : " ") + std::string(part);
  return out;
}

messaging::Result<void> ScriptedChannels::register_channel(const ServiceCall& call,
                                                           std::string_view channel_id) {
  // Any scripted number means success here, but one must be set, since a method without an answer
  // fails.
  auto outcome = run(call, "register", std::string(channel_id));
  if (!outcome) return base::fail(outcome.error());
  return {};
}

messaging::Result<ChatStatus> ScriptedChannels::post(const ServiceCall& call,
                                                     std::string_view channel_id,
                                                     std::string_view text) {
  return as_status(run(call, "post", std::string(channel_id) + " " + std::string(text)));
}

messaging::Result<ChatStatus> ScriptedChannels::post_file(const ServiceCall& call,
                                                          std::string_view channel_id,
                                                          const std::filesystem::path& file) {
  // Files have their own method name, so an answer set for "post" does not cover them.
  return as_status(
      run(call, "post_file", std::string(channel_id) + " " + file.filename().string()));
}

messaging::Result<size_t> ScriptedChannels::sync(const ServiceCall& call,
                                                 std::string_view channel_id) {
  return as_count(run(call, "sync", std::string(channel_id)));
}

void ScriptedChannels::reissue_owned_read_tokens(const ServiceCall& call) {
  (void)run(call, "reissue", std::string(call.relay));
}

messaging::Result<ChatStatus> ScriptedAttachments::send_to_contact(const ServiceCall& call,
                                                                   messaging::SessionCache&,
                                                                   const ContactFileSend& send) {
  // The chat and message ids travel beside the record, not in it, so that a held send stores its
  // row under the caller's own ids.
  return as_status(run(call, "send_to_contact",
                       std::string(send.contact_id) + " " + send.file.filename().string(),
                       send.chat_id, send.message_id));
}

}  // namespace messenger_app::runtime::testing
