// A stand-in for texts and files (one-to-one sends, their retries and deletes, attachments, the
// chats' threads, the mail fetch, the key publication): each operation records its name in
// `calls` and answers what the test set; an export writes nothing and answers `export_error` when
// one is set, a send, a fetch, a publication, a mark, an acceptance and a wipe touch nothing and
// answer `sent`, `routed` and `texts_error` (when one is set); the contacts' relays and the own
// relay's moves are noted nowhere, and the contacts not told of a move are `untold`; the jobs
// posted to a worker record their name alone, the stores take every send and a delete finds no
// message; the chat list is `chats` (or `chats_error`), a search reads its chats but the blocked
// ones, and the `recent` messages. The
// staging of outgoing files, new message ids, the fetch wait, the media key and file names, a
// chat's history, the opening of a message body and of a chat's thread and a chat's read mark are
// the core's own (the
// staging touches nothing but the process's private staging directory). Used by one thread at a
// time.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "messenger_app/face/texts.h"

namespace messenger_app::face::testing {

// Answers the texts interface from public fields, so a test sets up an outcome, runs the code
// under test, then reads `calls`. Bodies written in the class push their operation's name first
// and decide the answer afterwards, so a refused operation is recorded as well. Three private
// helpers shape the common answers: `answered` puts `texts_error` ahead of a value, `exported`
// does the same with `export_error`, and `stored` records the name and refuses nothing. The fields
// are independent of each other: a recorded send adds nothing to `chats` or `recent`.
class FakeTexts : public Texts {
 public:
  // Kept in call order with repeats, so two sends leave "send" twice. Arguments are not recorded,
  // and the bodies in this class only append, so a test interested in later calls alone clears the
  // vector itself.
  std::vector<std::string> calls;
  std::vector<ChatListEntry> chats;
  // Wins over `chats` when both are set. It is copied out, so each later listing fails too until
  // the test resets it.
  std::optional<Error> chats_error;
  // Handed back whole: with three messages here and a limit of 1, `recent_messages` still answers
  // three. The chat ids and the cursor do not narrow it either.
  std::vector<SealedMessage> recent;
  // Returned as it stands, whichever ids were asked for, so entries for other messages come back
  // as well.
  std::map<std::string, std::string> reasons;
  std::optional<std::string> failed_attachment_row;
  // What inline_preview answers; a preview's content is handed out once.
  base::Result<std::variant<PreviewShown, PreviewNotShown>, MediaError> preview =
      base::fail(MediaError::Io);
  // Shared by both exports; while it is set, neither the one to a path nor the one to an open
  // document succeeds.
  std::optional<MediaError> export_error;
  // The answer of `send_or_wait` only, and only while `texts_error` is empty. The sends that take
  // an `OpenIdentity` or a `Worker` do not read it.
  ChatStatus sent = ChatStatus::AcceptedByRelay;
  size_t routed = 0;
  // Read through `answered` by `send_or_wait`, `poll_account_and_route`, `cached_publish`,
  // `mark_bundle_replacement_pending` and `accept_changed_identity`. Operations that post to a
  // worker, such as `send_call`, succeed even when it is set; a failed chat listing needs
  // `chats_error` instead.
  std::optional<Error> texts_error;
  std::vector<std::string> untold;

  OutgoingStaging& staging() override;
  std::string new_message_id() override;
  std::chrono::seconds fetch_wait() override;
  MediaKey media_key(const HistoryKey& history_key) override;
  std::filesystem::path media_path(const std::filesystem::path& dir,
                                   std::string_view media_name) override;

  // The history key may be null here, since it is never looked at. The name is pushed before the
  // error check, so a failed listing counts as a call.
  base::Result<std::vector<ChatListEntry>, Error> list_chats(Profile&, const HistoryKey*) override {
    calls.push_back("list_chats");
    if (chats_error) return base::fail(*chats_error);
    return chats;
  }
  // The listed chats but the blocked ones; a listing's error is the search's too.
  base::Result<std::vector<std::string>, Error> searchable_chats(Profile&) override;
  base::Result<std::vector<SealedMessage>, Error> recent_messages(Profile&,
                                                                  std::span<const std::string>,
                                                                  std::optional<SearchCursor>,
                                                                  size_t) override {
    calls.push_back("recent_messages");
    return recent;
  }
  // Read and opened as the core reads and opens them.
  base::Result<std::vector<HistoryMessage>, Error> chat_messages(
      Profile& profile, const HistoryKey& history_key, std::string_view chat_id,
      const HistoryDecoding& decoding) override;
  base::Result<std::vector<HistoryMessage>, Error> chat_messages_page(
      Profile& profile, const HistoryKey& history_key, std::string_view chat_id,
      std::optional<std::string_view> before, uint64_t limit,
      const HistoryDecoding& decoding) override;
  base::Result<std::vector<HistoryMessage>, Error> chat_messages_by_id(
      Profile& profile, const HistoryKey& history_key, std::string_view chat_id,
      std::span<const std::string> message_ids, const HistoryDecoding& decoding) override;
  std::optional<std::string> open_message_body(const HistoryKey& history_key,
                                               base::ByteView sealed_body) override;
  base::Result<void, Error> open_chat_thread(Profile& profile, std::string_view chat_id,
                                             std::string_view mailbox) override;
  std::map<std::string, std::string> outgoing_reasons(Profile&,
                                                      std::span<const std::string>) override {
    calls.push_back("outgoing_reasons");
    return reasons;
  }
  std::optional<std::string> last_failed_attachment_row(Profile&, const HistoryKey&,
                                                        std::string_view) override {
    calls.push_back("last_failed_attachment_row");
    return failed_attachment_row;
  }
  // The move is written out because a member is not moved from implicitly on return. It leaves
  // `preview` in a moved-from state, so a test that expects a second preview assigns the field
  // again before the next call. Until a test sets it, the answer is `MediaError::Io`.
  base::Result<std::variant<PreviewShown, PreviewNotShown>, MediaError> inline_preview(
      const MediaKey*, const std::filesystem::path&) override {
    calls.push_back("inline_preview");
    return std::move(preview);
  }
  // Success says only that `export_error` was empty. No file appears at the destination, so a test
  // checks the recorded name and the answer, not the disk.
  base::Result<void, MediaError> export_media_file(const MediaKey&, const std::filesystem::path&,
                                                   const std::filesystem::path&) override {
    calls.push_back("export_media_file");
    return exported();
  }
  base::Result<void, MediaError> export_media_to_open_document(const MediaKey&,
                                                               const std::filesystem::path&,
                                                               base::UniqueFd) override {
    calls.push_back("export_media_to_open_document");
    return exported();
  }

  // With `sent` at `AcceptedByRelay` and `texts_error` empty, the answer is `AcceptedByRelay`;
  // with `texts_error` set, it is that error, and "send_or_wait" is in `calls` either way. The
  // job's content has no influence.
  base::Result<ChatStatus, Error> send_or_wait(Profile&, const HistoryKey&, const TransportConfig&,
                                               const SendJob&) override {
    calls.push_back("send_or_wait");
    return answered(sent);
  }
  // `routed` is a fixed answer, not a tally: it is neither raised nor used up by a fetch, so
  // repeated fetches report the same number.
  base::Result<size_t, Error> poll_account_and_route(Profile&, const HistoryKey&,
                                                     const TransportConfig&) override {
    calls.push_back("poll_account_and_route");
    return answered(routed);
  }
  base::Result<void, Error> cached_publish(Profile&, const TransportConfig&,
                                           std::string_view) override {
    calls.push_back("cached_publish");
    return answered();
  }
  base::Result<void, Error> mark_bundle_replacement_pending(Profile&) override {
    calls.push_back("mark_bundle_replacement_pending");
    return answered();
  }
  base::Result<void, Error> accept_changed_identity(Profile&, std::string_view) override {
    calls.push_back("accept_changed_identity");
    return answered();
  }
  // Succeeds whatever the choice and whatever `texts_error` holds, and leaves the fake's fields as
  // they were, so chats set before a wipe are still listed after it.
  WipeReply wipe_store(Profile&, WipeChoice) override {
    calls.push_back("wipe_store");
    return base::ok();
  }
  void remember_contact_relay(Profile&, std::string_view, std::string_view) override {
    calls.push_back("remember_contact_relay");
  }
  // Does not feed `untold`: a move noted here changes nothing in what `contacts_not_told_of_moves`
  // answers, which stays the list the test set.
  void note_own_relay_move(Profile&, std::string_view, std::string_view, int64_t) override {
    calls.push_back("note_own_relay_move");
  }
  std::vector<std::string> contacts_not_told_of_moves(Profile&, std::string_view) override {
    calls.push_back("contacts_not_told_of_moves");
    return untold;
  }

  // Success means the call was recorded, not that anything was sent. Neither `texts_error` nor
  // `sent` is consulted, so this cannot be made to fail through the fields.
  base::Result<void, Error> send(OpenIdentity&, std::string_view, std::string_view) override {
    calls.push_back("send");
    return base::ok();
  }
  base::Result<void, Error> retry(OpenIdentity&, std::string_view, std::string_view) override {
    calls.push_back("retry");
    return base::ok();
  }
  base::Result<void, Error> sync_chat(Profile&, Worker&, const std::optional<OnionProxy>&,
                                      std::string_view) override {
    calls.push_back("sync_chat");
    return base::ok();
  }
  base::Result<void, Error> sync_account(Profile&, Worker&,
                                         const std::optional<OnionProxy>&) override {
    calls.push_back("sync_account");
    return base::ok();
  }
  base::Result<void, Error> publish_mailbox(Profile&, Worker&, const std::optional<OnionProxy>&,
                                            std::string_view) override {
    calls.push_back("publish_mailbox");
    return base::ok();
  }
  base::Result<void, Error> send_call(Profile&, Worker&, const std::optional<OnionProxy>&,
                                      std::string_view, std::string_view) override {
    calls.push_back("send_call");
    return base::ok();
  }
  base::Result<void, Error> send_cover(Profile&, Worker&,
                                       const std::optional<OnionProxy>&) override {
    calls.push_back("send_cover");
    return base::ok();
  }
  void publish_own_mailbox(Profile&, Worker&, const std::optional<OnionProxy>&,
                           std::string_view) override {
    calls.push_back("publish_own_mailbox");
  }
  void resume_sends(Profile&, Worker&, const std::optional<OnionProxy>&) override {
    calls.push_back("resume_sends");
  }
  // The flag is not recorded, so true and false leave the same entry in `calls`.
  void note_network(Profile&, Worker&, const std::optional<OnionProxy>&, bool) override {
    calls.push_back("note_network");
  }
  // The file is taken by value and kept nowhere, so the parameter ends with the call and a test
  // cannot look at it afterwards through the fake.
  base::Result<void, Error> send_staged_file(Profile&, const HistoryKey*, Worker&,
                                             const std::optional<OnionProxy>&, std::string_view,
                                             OutgoingFile, bool) override {
    calls.push_back("send_staged_file");
    return base::ok();
  }
  void record_unstaged_file(Profile&, const HistoryKey*, Worker&, std::string_view,
                            const FileDescription&, bool) override {
    calls.push_back("record_unstaged_file");
  }
  base::Result<void, Error> resend_file(Profile&, const HistoryKey&, Worker&,
                                        const std::optional<OnionProxy>&,
                                        const std::filesystem::path&, std::string_view,
                                        std::string_view) override {
    calls.push_back("resend_file");
    return base::ok();
  }
  base::Result<void, Error> send_voice(Profile&, const HistoryKey*, Worker&,
                                       const std::optional<OnionProxy>&, std::string_view,
                                       base::ByteView, std::string_view,
                                       const std::optional<RelayAttachmentLimit>&, bool) override {
    calls.push_back("send_voice");
    return base::ok();
  }
  void publish(Worker&, const RelayTarget&, std::string) override { calls.push_back("publish"); }
  // An empty `Refusal` tells the caller that the send was taken.
  Refusal send_msg(Worker&, const RelayTarget&, std::string_view, std::string_view,
                   std::string_view, std::string_view, std::string_view,
                   std::string_view) override {
    return stored("send_msg");
  }
  Refusal send_file(Worker&, const RelayTarget&, std::string_view, std::string_view,
                    std::string_view, std::string_view, std::string_view, OutgoingFile) override {
    return stored("send_file");
  }
  Refusal retry_msg(Worker&, const RelayTarget&, std::string_view, std::string_view,
                    std::string_view, std::string_view, std::string_view) override {
    return stored("retry_msg");
  }
  // `NotStored` is a successful result, not an error, so callers go down their path for a message
  // that was not there. `delete_message` answers alike but records its own name, which tells the
  // two apart.
  base::Result<Deletion, Error> delete_msg(Worker&, std::string_view) override {
    calls.push_back("delete_msg");
    return Deletion::NotStored;
  }
  base::Result<Deletion, Error> delete_message(OpenIdentity&, std::string_view) override {
    calls.push_back("delete_message");
    return Deletion::NotStored;
  }
  base::Result<bool, Error> mark_read(Profile& profile, std::string_view chat_id) override;
  // Answers 0 even after `set_thread_ttl` was given another value, since that call records its
  // name and drops the value.
  int64_t thread_ttl(Profile&, std::string_view) override {
    calls.push_back("thread_ttl");
    return 0;
  }
  base::Result<void, Error> set_thread_ttl(Profile&, std::string_view, int64_t) override {
    calls.push_back("set_thread_ttl");
    return base::ok();
  }
  // Reports zero messages purged whatever the arguments; the braces give the literal the result's
  // exact type.
  base::Result<uint64_t, Error> purge_expired(Profile&, std::string_view, uint64_t) override {
    calls.push_back("purge_expired");
    return uint64_t{0};
  }
  Refusal record_refused_send(Worker&, std::string_view, std::string_view,
                              std::string_view) override {
    return stored("record_refused_send");
  }
  Refusal record_refused_file(Worker&, std::string_view, std::string_view,
                              const FileDescription&) override {
    return stored("record_refused_file");
  }
  void network_seen(Worker&, bool, const RelayTarget&) override { calls.push_back("network_seen"); }
  void resume_pending_sends(Worker&, const RelayTarget&) override {
    calls.push_back("resume_pending_sends");
  }
  void sync(Worker&, const RelayTarget&, std::string) override { calls.push_back("sync"); }
  void sync_all(Worker&, const RelayTarget&) override { calls.push_back("sync_all"); }
  void call_send(Worker&, const RelayTarget&, std::string, std::string, std::string, std::string,
                 std::string) override {
    calls.push_back("call_send");
  }
  void cover_ping(Worker&, const RelayTarget&, std::string) override {
    calls.push_back("cover_ping");
  }

 private:
  // Takes the name by value so that it can be moved into `calls`. Unlike `answered` and
  // `exported`, it does the recording itself, so its callers must not push the name as well.
  Refusal stored(std::string name) {
    calls.push_back(std::move(name));
    return std::nullopt;
  }
  // The type follows from the argument: `answered(sent)` yields a `ChatStatus` result and
  // `answered(routed)` a `size_t` one. The value is passed by copy, so the field keeps it for the
  // next call. Being const, the helper cannot record, so callers push the name first.
  template <class T>
  base::Result<T, Error> answered(T value) const {
    if (texts_error) return base::fail(*texts_error);
    return value;
  }
  // Chosen when there is no value to hand back; the error takes precedence in the same way.
  base::Result<void, Error> answered() const {
    if (texts_error) return base::fail(*texts_error);
    return base::ok();
  }
  // The error is copied, not consumed, so exports keep failing until the test clears
  // `export_error`.
  base::Result<void, MediaError> exported() const {
    if (export_error) return base::fail(*export_error);
    return base::ok();
  }
};

}  // namespace messenger_app::face::testing
