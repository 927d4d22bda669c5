// Families that hand every operation to the family of another session, named anew at each call,
// for a test's session that changes a few operations of a family and keeps the rest: it derives
// from the forwarding family and overrides those. Used by one thread at a time.
#pragma once

#include <functional>
#include <utility>

#include "messenger_app/face/session.h"

namespace messenger_app::face::testing {

// Each class here derives from one family interface and carries out an operation by calling the
// function in `over_` and running the same operation on the family it returns, so results, errors
// and exceptions come back as that family gave them. No answer is kept between calls: once the
// function returns another family, the next operation goes there. A subclass's override is seen by
// callers who go through the subclass, while the family behind keeps using its own methods inside
// its operations. The function must not lead back to the same forwarder, or the call recurses
// without end.
class ForwardingTexts : public Texts {
 public:
  // Nothing is called here, so the function may name a session that is filled in later, as long as
  // it is there by the first operation. An empty function is accepted too and throws
  // std::bad_function_call at that first operation. A lambda needs an explicit `-> Texts&`:
  // without it the return type is deduced as a value, not a reference.
  explicit ForwardingTexts(std::function<Texts&()> over) : over_(std::move(over)) {}

  // The reference belongs to the family behind, not to this object. A caller who keeps it goes on
  // using that family's staging after `over_` has begun to name another, so ask again instead of
  // storing it where the session can change.
  OutgoingStaging& staging() override { return over_().staging(); }
  // An override here sets the ids for callers who ask through this object. Ids that the family
  // behind makes inside its own operations do not pass through, so a test that needs fixed ids
  // there has to pass them in, as send_msg allows.
  std::string new_message_id() override { return over_().new_message_id(); }
  // The unit is part of the type. A subclass may return `std::chrono::seconds(2)`, but a bare
  // `return 2` does not compile, and neither does a count of milliseconds, which could lose its
  // fraction.
  std::chrono::seconds fetch_wait() override { return over_().fetch_wait(); }
  // The result has the type that inline_preview and the two exports take. A subclass that answers
  // with a key of its own should replace those as well, or the family behind is handed a key it
  // did not make.
  MediaKey media_key(const HistoryKey& history_key) override {
    return over_().media_key(history_key);
  }
  std::filesystem::path media_path(const std::filesystem::path& dir,
                                   std::string_view media_name) override {
    return over_().media_path(dir, media_name);
  }
  // The key is a pointer and may be null; it is passed on unchecked, so what a missing key means
  // is decided by the family behind. An override must allow for null before it dereferences.
  base::Result<std::vector<ChatListEntry>, Error> list_chats(
      Profile& profile, const HistoryKey* history_key) override {
    return over_().list_chats(profile, history_key);
  }
  base::Result<std::vector<std::string>, Error> searchable_chats(Profile& profile) override {
    return over_().searchable_chats(profile);
  }
  // Takes no history key and answers sealed messages, unlike chat_messages; open_message_body is
  // the operation that takes a key and a sealed body. The ids are a borrowed span, so a vector
  // such as searchable_chats returns must stay alive until this call is over.
  base::Result<std::vector<SealedMessage>, Error> recent_messages(
      Profile& profile, std::span<const std::string> chat_ids, std::optional<SearchCursor> before,
      size_t limit) override {
    return over_().recent_messages(profile, chat_ids, before, limit);
  }
  base::Result<std::vector<HistoryMessage>, Error> chat_messages(
      Profile& profile, const HistoryKey& history_key, std::string_view chat_id,
      const HistoryDecoding& decoding) override {
    return over_().chat_messages(profile, history_key, chat_id, decoding);
  }
  // `before` with no value and `before` holding an empty text are two different arguments, and
  // both arrive as given. When it holds a value it is only a view, so the caller's string has to
  // last through the call.
  base::Result<std::vector<HistoryMessage>, Error> chat_messages_page(
      Profile& profile, const HistoryKey& history_key, std::string_view chat_id,
      std::optional<std::string_view> before, uint64_t limit,
      const HistoryDecoding& decoding) override {
    return over_().chat_messages_page(profile, history_key, chat_id, before, limit, decoding);
  }
  base::Result<std::vector<HistoryMessage>, Error> chat_messages_by_id(
      Profile& profile, const HistoryKey& history_key, std::string_view chat_id,
      std::span<const std::string> message_ids, const HistoryDecoding& decoding) override {
    return over_().chat_messages_by_id(profile, history_key, chat_id, message_ids, decoding);
  }
  // An optional and not a Result: the caller learns that a body gave no text but receives no Error
  // to show. No profile is passed, so an override has just the key and the bytes to work from.
  std::optional<std::string> open_message_body(const HistoryKey& history_key,
                                               base::ByteView sealed_body) override {
    return over_().open_message_body(history_key, sealed_body);
  }
  base::Result<void, Error> open_chat_thread(Profile& profile, std::string_view chat_id,
                                             std::string_view mailbox) override {
    return over_().open_chat_thread(profile, chat_id, mailbox);
  }
  // The answer is a map and not a Result, so a failed read cannot be told from an empty answer by
  // its type. An id that was asked about may be absent; look it up with find, because operator[]
  // would insert an empty text for it.
  std::map<std::string, std::string> outgoing_reasons(
      Profile& profile, std::span<const std::string> message_ids) override {
    return over_().outgoing_reasons(profile, message_ids);
  }
  std::optional<std::string> last_failed_attachment_row(Profile& profile,
                                                        const HistoryKey& history_key,
                                                        std::string_view chat_id) override {
    return over_().last_failed_attachment_row(profile, history_key, chat_id);
  }
  // Three outcomes reach the caller: a MediaError, a PreviewShown and a PreviewNotShown. The last
  // is a success, so checking the Result alone does not prove there is a preview. The key is a
  // pointer here and may be null, while the exports take theirs by reference.
  base::Result<std::variant<PreviewShown, PreviewNotShown>, MediaError> inline_preview(
      const MediaKey* key, const std::filesystem::path& media_file) override {
    return over_().inline_preview(key, media_file);
  }
  base::Result<void, MediaError> export_media_file(
      const MediaKey& key, const std::filesystem::path& media_file,
      const std::filesystem::path& destination) override {
    return over_().export_media_file(key, media_file, destination);
  }
  // The open document is taken by value, so the caller has given it up. It must be moved on:
  // without std::move this would ask for a copy, which a type with sole ownership refuses, and
  // after the move `document` is not to be used again.
  base::Result<void, MediaError> export_media_to_open_document(
      const MediaKey& key, const std::filesystem::path& media_file,
      base::UniqueFd document) override {
    return over_().export_media_to_open_document(key, media_file, std::move(document));
  }
  // Success carries a ChatStatus, so a test has to look at the status as well as at whether the
  // Result failed.
  base::Result<ChatStatus, Error> send_or_wait(Profile& profile, const HistoryKey& history_key,
                                               const TransportConfig& transport,
                                               const SendJob& job) override {
    return over_().send_or_wait(profile, history_key, transport, job);
  }
  // Success carries a count, and a count of zero is still a success; only the Error side means
  // that the poll failed.
  base::Result<size_t, Error> poll_account_and_route(Profile& profile,
                                                     const HistoryKey& history_key,
                                                     const TransportConfig& transport) override {
    return over_().poll_account_and_route(profile, history_key, transport);
  }
  // This class does no caching of its own: a second call for the same mailbox is passed on just
  // like the first, so a subclass that counts calls here counts requests to publish, not
  // publications.
  base::Result<void, Error> cached_publish(Profile& profile, const TransportConfig& transport,
                                           std::string_view mailbox) override {
    return over_().cached_publish(profile, transport, mailbox);
  }
  base::Result<void, Error> mark_bundle_replacement_pending(Profile& profile) override {
    return over_().mark_bundle_replacement_pending(profile);
  }
  base::Result<void, Error> accept_changed_identity(Profile& profile,
                                                    std::string_view contact_id) override {
    return over_().accept_changed_identity(profile, contact_id);
  }
  // A subclass that only records the choice, without calling this version, leaves the store as it
  // was. It must still answer a WipeReply, the type a worker's wipe handle returns, for which
  // `base::ok()` serves as success.
  WipeReply wipe_store(Profile& profile, WipeChoice choice) override {
    return over_().wipe_store(profile, std::move(choice));
  }
  // With no return value, the one way for the family behind to make a failure known to the caller
  // is to throw, and an exception passes through here uncaught. The same goes for the other void
  // operations.
  void remember_contact_relay(Profile& profile, std::string_view contact_id,
                              std::string_view base) override {
    return over_().remember_contact_relay(profile, contact_id, base);
  }
  // `previous` comes before `next` and both are views, so swapping them compiles and describes the
  // move backwards.
  void note_own_relay_move(Profile& profile, std::string_view previous, std::string_view next,
                           int64_t now) override {
    return over_().note_own_relay_move(profile, previous, next, now);
  }
  std::vector<std::string> contacts_not_told_of_moves(Profile& profile,
                                                      std::string_view own_mailbox) override {
    return over_().contacts_not_told_of_moves(profile, own_mailbox);
  }
  // Takes the open identity, whereas send_msg takes a worker and a ready target. These are
  // separate virtual methods: a subclass that overrides send_msg alone does not see texts sent
  // through here, because the family behind would call its own send_msg, not the subclass's.
  base::Result<void, Error> send(OpenIdentity& open, std::string_view chat_id,
                                 std::string_view text) override {
    return over_().send(open, chat_id, text);
  }
  base::Result<void, Error> retry(OpenIdentity& open, std::string_view chat_id,
                                  std::string_view message_id) override {
    return over_().retry(open, chat_id, message_id);
  }
  // The profile and proxy are passed so that the family behind can work out the route; the plain
  // `sync` below expects the caller to bring a RelayTarget. To watch a chat being synced by either
  // way in, override both.
  base::Result<void, Error> sync_chat(Profile& profile, Worker& worker,
                                      const std::optional<OnionProxy>& onion_proxy,
                                      std::string_view chat_id) override {
    return over_().sync_chat(profile, worker, onion_proxy, chat_id);
  }
  base::Result<void, Error> sync_account(Profile& profile, Worker& worker,
                                         const std::optional<OnionProxy>& onion_proxy) override {
    return over_().sync_account(profile, worker, onion_proxy);
  }
  base::Result<void, Error> publish_mailbox(Profile& profile, Worker& worker,
                                            const std::optional<OnionProxy>& onion_proxy,
                                            std::string_view mailbox) override {
    return over_().publish_mailbox(profile, worker, onion_proxy, mailbox);
  }
  base::Result<void, Error> send_call(Profile& profile, Worker& worker,
                                      const std::optional<OnionProxy>& onion_proxy,
                                      std::string_view chat_id, std::string_view payload) override {
    return over_().send_call(profile, worker, onion_proxy, chat_id, payload);
  }
  base::Result<void, Error> send_cover(Profile& profile, Worker& worker,
                                       const std::optional<OnionProxy>& onion_proxy) override {
    return over_().send_cover(profile, worker, onion_proxy);
  }
  // Has the same parameters as publish_mailbox but returns nothing, so a caller who must know
  // whether the request was accepted needs the other one. Overriding one leaves the other
  // forwarding.
  void publish_own_mailbox(Profile& profile, Worker& worker,
                           const std::optional<OnionProxy>& onion_proxy,
                           std::string_view mailbox) override {
    over_().publish_own_mailbox(profile, worker, onion_proxy, mailbox);
  }
  void resume_sends(Profile& profile, Worker& worker,
                    const std::optional<OnionProxy>& onion_proxy) override {
    over_().resume_sends(profile, worker, onion_proxy);
  }
  // `online` is the last argument here and stands in the middle in network_seen, which also takes
  // a target in place of the profile and proxy. Keep the two orders apart when editing either.
  void note_network(Profile& profile, Worker& worker, const std::optional<OnionProxy>& onion_proxy,
                    bool online) override {
    over_().note_network(profile, worker, onion_proxy, online);
  }
  // The parameter `retry` hides the method of the same name inside this body, so `retry` below is
  // the flag. The history key is a pointer that may be null and is passed on as it is.
  base::Result<void, Error> send_staged_file(Profile& profile, const HistoryKey* history_key,
                                             Worker& worker,
                                             const std::optional<OnionProxy>& onion_proxy,
                                             std::string_view chat_id, OutgoingFile file,
                                             bool retry) override {
    // The language evaluates `over_()` before the arguments, so if naming the family throws,
    // `file` has not been moved yet and is released with this call's own parameters.
    return over_().send_staged_file(profile, history_key, worker, onion_proxy, chat_id,
                                    std::move(file), retry);
  }
  // Takes a FileDescription and no OutgoingFile, so there is no content to hand over and nothing
  // to move. It returns nothing: whether the record was written is not reported to the caller.
  void record_unstaged_file(Profile& profile, const HistoryKey* history_key, Worker& worker,
                            std::string_view chat_id, const FileDescription& shown,
                            bool retry) override {
    over_().record_unstaged_file(profile, history_key, worker, chat_id, shown, retry);
  }
  // The history key is a reference here, while send_staged_file and send_voice take a pointer. A
  // caller holding a pointer that may be null has to check it before coming here. Chat id and
  // message id are neighbouring views, and the compiler accepts them swapped.
  base::Result<void, Error> resend_file(Profile& profile, const HistoryKey& history_key,
                                        Worker& worker,
                                        const std::optional<OnionProxy>& onion_proxy,
                                        const std::filesystem::path& media_dir,
                                        std::string_view chat_id,
                                        std::string_view message_id) override {
    return over_().resend_file(profile, history_key, worker, onion_proxy, media_dir, chat_id,
                               message_id);
  }
  // The recording is only viewed, so the caller's bytes must stay in place until this returns; an
  // override that wants to look at them later has to copy them. `known_limit` without a value is
  // passed on as such and is not turned into a limit of zero.
  base::Result<void, Error> send_voice(Profile& profile, const HistoryKey* history_key,
                                       Worker& worker, const std::optional<OnionProxy>& onion_proxy,
                                       std::string_view chat_id, base::ByteView recording,
                                       std::string_view extension,
                                       const std::optional<RelayAttachmentLimit>& known_limit,
                                       bool retry) override {
    return over_().send_voice(profile, history_key, worker, onion_proxy, chat_id, recording,
                              extension, known_limit, retry);
  }
  // `return` in front of a call that yields nothing is allowed in a void method and changes
  // nothing; some forwarders have it and some do not, with the same effect.
  void publish(Worker& worker, const RelayTarget& target, std::string own_mailbox) override {
    return over_().publish(worker, target, std::move(own_mailbox));
  }
  // Six views in a row have the same type, so two of them swapped would compile and send the wrong
  // thing. The order is contact id, contact mailbox, sender id, chat id, message id, text;
  // send_file and retry_msg begin with the same five.
  Refusal send_msg(Worker& worker, const RelayTarget& target, std::string_view contact_id,
                   std::string_view contact_mailbox, std::string_view sender_id,
                   std::string_view chat_id, std::string_view message_id,
                   std::string_view text) override {
    return over_().send_msg(worker, target, contact_id, contact_mailbox, sender_id, chat_id,
                            message_id, text);
  }
  // The file stands where send_msg has its text. It is the one argument owned by this call and is
  // moved on; the views before it still point into the caller's strings.
  Refusal send_file(Worker& worker, const RelayTarget& target, std::string_view contact_id,
                    std::string_view contact_mailbox, std::string_view sender_id,
                    std::string_view chat_id, std::string_view message_id,
                    OutgoingFile file) override {
    return over_().send_file(worker, target, contact_id, contact_mailbox, sender_id, chat_id,
                             message_id, std::move(file));
  }
  // Carries neither text nor file: `message_id` is all that says what is to be sent again. An
  // override that wants the content has to have kept it from the earlier send.
  Refusal retry_msg(Worker& worker, const RelayTarget& target, std::string_view contact_id,
                    std::string_view contact_mailbox, std::string_view sender_id,
                    std::string_view chat_id, std::string_view message_id) override {
    return over_().retry_msg(worker, target, contact_id, contact_mailbox, sender_id, chat_id,
                             message_id);
  }
  // Goes by the worker, while delete_message goes by the open identity. Both answer a Deletion, so
  // a subclass that fakes deletions has to cover both for its callers to see the same result.
  base::Result<Deletion, Error> delete_msg(Worker& worker, std::string_view message_id) override {
    return over_().delete_msg(worker, message_id);
  }
  base::Result<Deletion, Error> delete_message(OpenIdentity& open,
                                               std::string_view message_id) override {
    return over_().delete_message(open, message_id);
  }
  // The bool is the value inside a success. A Result tested in an `if` tells whether the call
  // failed, so `false` has to be read out of the Result and not taken for an error.
  base::Result<bool, Error> mark_read(Profile& profile, std::string_view chat_id) override {
    return over_().mark_read(profile, chat_id);
  }
  int64_t thread_ttl(Profile& profile, std::string_view chat_id) override {
    return over_().thread_ttl(profile, chat_id);
  }
  // The time is in seconds, while purge_expired just below takes its clock in milliseconds. One
  // minute is 60 here and 60000 there, and since both are plain integers the compiler does not
  // notice a mix-up.
  base::Result<void, Error> set_thread_ttl(Profile& profile, std::string_view chat_id,
                                           int64_t seconds) override {
    return over_().set_thread_ttl(profile, chat_id, seconds);
  }
  base::Result<uint64_t, Error> purge_expired(Profile& profile, std::string_view chat_id,
                                              uint64_t now_millis) override {
    return over_().purge_expired(profile, chat_id, now_millis);
  }
  // Needs no target, since it is given only what to record: chat, message and text. The answer is
  // itself a Refusal and must be returned, not dropped, so that the caller hears if the record was
  // refused too.
  Refusal record_refused_send(Worker& worker, std::string_view chat_id, std::string_view message_id,
                              std::string_view text) override {
    return over_().record_refused_send(worker, chat_id, message_id, text);
  }
  Refusal record_refused_file(Worker& worker, std::string_view chat_id, std::string_view message_id,
                              const FileDescription& attachment) override {
    return over_().record_refused_file(worker, chat_id, message_id, attachment);
  }
  void network_seen(Worker& worker, bool online, const RelayTarget& target) override {
    return over_().network_seen(worker, online, target);
  }
  void resume_pending_sends(Worker& worker, const RelayTarget& target) override {
    return over_().resume_pending_sends(worker, target);
  }
  void sync(Worker& worker, const RelayTarget& target, std::string chat_id) override {
    return over_().sync(worker, target, std::move(chat_id));
  }
  void sync_all(Worker& worker, const RelayTarget& target) override {
    return over_().sync_all(worker, target);
  }
  // Five strings in a row, and the order differs from send_call, which has only a chat id and a
  // payload. Here the contact's mailbox comes before one's own; swapped, the call would still
  // compile. They are owned by this call, so they are moved and not copied.
  void call_send(Worker& worker, const RelayTarget& target, std::string contact_id,
                 std::string chat_id, std::string contact_mailbox, std::string own_mailbox,
                 std::string payload) override {
    return over_().call_send(worker, target, std::move(contact_id), std::move(chat_id),
                             std::move(contact_mailbox), std::move(own_mailbox),
                             std::move(payload));
  }
  void cover_ping(Worker& worker, const RelayTarget& target, std::string own_mailbox) override {
    return over_().cover_ping(worker, target, std::move(own_mailbox));
  }

 private:
  // Holds the question and not the answer: a stored `Texts&` would tie this object to the family
  // that existed when it was built. Whatever the function captures by reference has to outlive the
  // forwarder. std::function also needs a callable that can be copied, so a lambda that owns a
  // unique_ptr does not fit.
  std::function<Texts&()> over_;
};

// If Relays gains a pure virtual method, this class becomes abstract and the tests that create one
// stop compiling until a forwarder is added. A new virtual method that has a body is more easily
// missed: it compiles and runs that body without reaching the family behind. The `override` marks
// catch a changed signature.
class ForwardingRelays : public Relays {
 public:
  // `explicit` keeps a bare function from turning into a family by silent conversion, so the
  // places where a session is rerouted stay visible in the test.
  explicit ForwardingRelays(std::function<Relays&()> over) : over_(std::move(over)) {}

  BaseAddress base_address(std::string_view base) override { return over_().base_address(base); }
  std::string relay_base(std::string_view typed) override { return over_().relay_base(typed); }
  // The path goes to the family that is current now. This class keeps no copy to give to one named
  // later, so a test that switches sessions has to repeat the call if the new family needs it.
  void use_tls_ca_file(std::string path) override { over_().use_tls_ca_file(std::move(path)); }
  bool admits_relay(std::string_view base, const TransportConfig& transport) override {
    return over_().admits_relay(base, transport);
  }
  RelayProbe probe_relay(std::string_view base, const TransportConfig& transport) override {
    return over_().probe_relay(base, transport);
  }
  // Moving the token keeps its link to the stop state, so a stop requested after the call has
  // begun can still be seen by the family behind. The pool is borrowed for the length of the call.
  std::set<std::string> healthy_relays(std::span<const std::string> pool,
                                       const TransportConfig& transport,
                                       std::stop_token stop) override {
    return over_().healthy_relays(pool, transport, std::move(stop));
  }
  std::optional<ProbeSent> send_diagnostic_probe(std::span<const std::string> bases,
                                                 const TransportConfig& transport,
                                                 std::string_view mailbox,
                                                 std::string_view text) override {
    return over_().send_diagnostic_probe(bases, transport, mailbox, text);
  }
  // The mailbox and the owner are neighbouring views and come after the transport;
  // send_diagnostic_probe has the text in the owner's place, so arguments copied from one call to
  // the other compile with the wrong meaning.
  std::vector<std::string> diagnostic_probe_fingerprints(Profile& profile,
                                                         std::span<const std::string> bases,
                                                         const TransportConfig& transport,
                                                         std::string_view mailbox,
                                                         std::string_view owner) override {
    return over_().diagnostic_probe_fingerprints(profile, bases, transport, mailbox, owner);
  }
  // The filler is a single byte. A larger number given by the caller is cut down before it gets
  // here: an int of 300 arrives as 44, which is 300 - 256.
  std::string diagnostic_probe_request(std::string_view mailbox, std::string_view text,
                                       uint8_t filler) override {
    return over_().diagnostic_probe_request(mailbox, text, filler);
  }
  // The parameter `base` does not get in the way of `base::Bytes` further along the list: a name
  // before `::` is looked up among namespaces and types only. The container may be large, so it is
  // moved on and not copied.
  base::Result<void, Error> store_cloud_backup(std::string_view base,
                                               const TransportConfig& transport,
                                               std::string_view id,
                                               base::Bytes container) override {
    return over_().store_cloud_backup(base, transport, id, std::move(container));
  }
  // Three outcomes stay apart: an Error, a success without bytes, and a success with bytes. An
  // override that answers an Error where there is just no backup changes which branch its caller
  // takes.
  base::Result<std::optional<base::Bytes>, Error> fetch_cloud_backup(
      std::string_view base, const TransportConfig& transport, std::string_view id) override {
    return over_().fetch_cloud_backup(base, transport, id);
  }
  // Takes no transport, unlike the cloud backup calls, so a caller cannot choose one here. The
  // admin token is passed by reference, and forwarding therefore makes no further copy of the
  // secret.
  base::Result<void, Error> add_hosted_relay_invite(std::string_view base,
                                                    const base::SecretBytes& admin_token,
                                                    std::string_view invite) override {
    return over_().add_hosted_relay_invite(base, admin_token, invite);
  }
  base::Result<std::vector<std::string>, Error> hosted_relay_invites(
      std::string_view base, const base::SecretBytes& admin_token) override {
    return over_().hosted_relay_invites(base, admin_token);
  }
  base::Result<void, Error> remove_hosted_relay_invite(std::string_view base,
                                                       const base::SecretBytes& admin_token,
                                                       std::string_view invite) override {
    return over_().remove_hosted_relay_invite(base, admin_token, invite);
  }
  // No value and an empty vector are different answers and both are passed back as they are. A
  // caller who writes `value_or({})` gives up that difference.
  std::optional<std::vector<std::string>> swarm_bases(Profile& profile, std::string_view mailbox,
                                                      bool onion) override {
    return over_().swarm_bases(profile, mailbox, onion);
  }
  // Answers a plain vector, so where swarm_bases can return no value this can only be empty. A
  // subclass that overrides one of the two must keep the other in step itself, since they are
  // forwarded separately.
  std::vector<std::pair<std::string, std::string>> swarm_labeled(Profile& profile,
                                                                 std::string_view mailbox,
                                                                 bool onion) override {
    return over_().swarm_labeled(profile, mailbox, onion);
  }
  std::optional<std::string> self_host_relay_in_use(Profile& profile, std::string_view mailbox,
                                                    bool onion, int64_t now) override {
    return over_().self_host_relay_in_use(profile, mailbox, onion, now);
  }
  std::vector<std::string> relay_list_bridges(Profile& profile) override {
    return over_().relay_list_bridges(profile);
  }
  bool has_onion_endpoint(Profile& profile) override { return over_().has_onion_endpoint(profile); }
  TransportConfig profile_transport(Profile& profile) override {
    return over_().profile_transport(profile);
  }
  RelayTarget relay_route(Profile& profile, const std::optional<OnionProxy>& onion_proxy) override {
    return over_().relay_route(profile, onion_proxy);
  }
  // Can answer that there is no route, unlike relay_route and own_route, so the caller checks
  // before passing the result to an operation that takes a `const RelayTarget&`. Replacing one of
  // the three leaves the other two with the family behind.
  std::optional<RelayTarget> reachable_route(Profile& profile,
                                             const std::optional<OnionProxy>& onion_proxy,
                                             std::string_view mailbox) override {
    return over_().reachable_route(profile, onion_proxy, mailbox);
  }
  RelayTarget own_route(Profile& profile, const std::optional<OnionProxy>& onion_proxy) override {
    return over_().own_route(profile, onion_proxy);
  }
  // Nothing here ties this answer to own_route. A subclass that gives a made-up own route should
  // decide this one as well, or its callers may be told something that does not match the route
  // they get.
  bool own_jobs_routed(Profile& profile, const std::optional<OnionProxy>& onion_proxy) override {
    return over_().own_jobs_routed(profile, onion_proxy);
  }
  TransportConfig request_transport(Profile& profile,
                                    const std::optional<OnionProxy>& onion_proxy) override {
    return over_().request_transport(profile, onion_proxy);
  }
  // May answer no transport, where request_transport with the same arguments always yields one. An
  // override must keep the empty answer possible for callers who test how its absence is handled.
  std::optional<TransportConfig> walk_transport(
      Profile& profile, const std::optional<OnionProxy>& onion_proxy) override {
    return over_().walk_transport(profile, onion_proxy);
  }
  // relay_pin_for_base is given a base and no profile, so the two calls belong on the same family:
  // this class does not carry pins remembered by one over to the next.
  void remember_profile_pins(Profile& profile) override {
    return over_().remember_profile_pins(profile);
  }
  std::optional<RelayTlsPin> relay_pin_for_base(std::string_view base) override {
    return over_().relay_pin_for_base(base);
  }
  // The array type fixes the key at 32 bytes, so a key of another length is stopped at compile
  // time. is_root_key and pinned_root use the same type, and a pinned key can be compared directly
  // with `==`.
  base::Result<void, Error> pin_root_pubkey(Profile& profile,
                                            const std::array<uint8_t, 32>& key) override {
    return over_().pin_root_pubkey(profile, key);
  }
  bool is_root_key(const std::array<uint8_t, 32>& key) override { return over_().is_root_key(key); }
  std::optional<std::array<uint8_t, 32>> pinned_root(Profile& profile) override {
    return over_().pinned_root(profile);
  }
  base::Result<void, Error> reset_relay_list(Profile& profile) override {
    return over_().reset_relay_list(profile);
  }
  uint64_t stored_list_epoch(Profile& profile) override {
    return over_().stored_list_epoch(profile);
  }
  // The version has 32 bits and the epoch above has 64. Storing an epoch in a variable meant for a
  // version drops its upper half: 4294967297 would become 1.
  uint32_t stored_list_version(Profile& profile) override {
    return over_().stored_list_version(profile);
  }
  std::optional<std::string> stored_relay_list(Profile& profile) override {
    return over_().stored_relay_list(profile);
  }
  bool has_fresh_chain_swarm(Profile& profile, int64_t now) override {
    return over_().has_fresh_chain_swarm(profile, now);
  }
  void clear_bootstrap_anchor_swarm(Profile& profile) override {
    return over_().clear_bootstrap_anchor_swarm(profile);
  }
  // The outcome is a plain SyncOutcome and not a Result, so a list that was turned down is also an
  // ordinary return value. It is not noted here either: last_sync answers from the family behind,
  // whatever an override of this method returned.
  SyncOutcome ingest_relay_list(Profile& profile, base::ByteView body,
                                const RelaySettings& settings, int64_t now) override {
    return over_().ingest_relay_list(profile, std::move(body), settings, now);
  }
  SyncOutcome last_sync(Profile& profile) override { return over_().last_sync(profile); }
  std::map<std::string, uint64_t> stored_sync_counts(Profile& profile) override {
    return over_().stored_sync_counts(profile);
  }
  // Pairs with last_sync. When a subclass overrides last_sync with a fixed answer, outcomes
  // recorded here still reach the family behind but are no longer visible to callers of the
  // subclass.
  void record_sync(Profile& profile, SyncOutcome outcome) override {
    return over_().record_sync(profile, std::move(outcome));
  }
  void record_registry_unreachable(Profile& profile) override {
    return over_().record_registry_unreachable(profile);
  }
  std::optional<uint64_t> list_synced_at(Profile& profile) override {
    return over_().list_synced_at(profile);
  }
  // The time is signed here, while list_synced_at gives an optional unsigned one. A subclass that
  // keeps `at` itself and answers from it converts between the two, and -1 would come back as
  // 18446744073709551615.
  void note_list_synced(Profile& profile, int64_t at) override {
    over_().note_list_synced(profile, at);
  }
  std::vector<std::string> swarm_for(Profile& profile, std::string_view mailbox,
                                     const RelaySettings& settings, int64_t now) override {
    return over_().swarm_for(profile, mailbox, settings, now);
  }
  // The vector returned converts to the span that healthy_relays takes, and the set which that
  // returns has the type connection_status wants for `reachable`. In that chain the caller carries
  // the values; a family sees just what is passed to it.
  std::vector<std::string> verified_pool_to_probe(Profile& profile, const RelaySettings& settings,
                                                  int64_t now) override {
    return over_().verified_pool_to_probe(profile, settings, now);
  }
  ConnectionStatus connection_status(Profile& profile, const RelaySettings& settings, int64_t now,
                                     const std::set<std::string>& reachable) override {
    return over_().connection_status(profile, settings, now, reachable);
  }
  // Works from the status the caller passes in, so a status made up by an override of
  // connection_status is what reaches the family behind here.
  Diagnostics diagnostics(Profile& profile, const RelaySettings& settings,
                          const ConnectionStatus& status) override {
    return over_().diagnostics(profile, settings, status);
  }
  std::optional<std::string> self_host_relay(Profile& profile) override {
    return over_().self_host_relay(profile);
  }
  // The write goes to the family behind even if a subclass answers self_host_relay itself; such a
  // fixed answer would hide the new base from its callers. Override both to make a set value
  // readable again.
  base::Result<void, Error> set_self_host_relay(Profile& profile, std::string_view base) override {
    return over_().set_self_host_relay(profile, base);
  }
  base::Result<void, Error> record_personal_relay_invite(Profile& profile,
                                                         std::string_view relay_base,
                                                         std::string_view token) override {
    return over_().record_personal_relay_invite(profile, relay_base, token);
  }
  bool personal_relay_invite_needs_renewal(Profile& profile) override {
    return over_().personal_relay_invite_needs_renewal(profile);
  }
  base::Result<std::optional<base::Bytes>, Error> mailbox_owner_token(Profile& profile) override {
    return over_().mailbox_owner_token(profile);
  }
  // mailbox_owner_token gives a Result around an optional, so the caller unwraps twice before
  // there are bytes to view here. The view must not outlive them; keep the token in a variable
  // while the call runs.
  base::Result<void, Error> set_require_token(std::string_view base,
                                              const TransportConfig& transport,
                                              std::string_view mailbox, base::ByteView owner_token,
                                              bool require) override {
    return over_().set_require_token(base, transport, mailbox, owner_token, require);
  }
  SendPath send_path(Profile& profile, std::string_view mailbox, bool onion) override {
    return over_().send_path(profile, mailbox, onion);
  }
  base::Result<uint64_t, Error> anti_spam_token_count(Profile& profile) override {
    return over_().anti_spam_token_count(profile);
  }
  // The issue is handed to the caller through a unique_ptr and nothing is kept here, so it can
  // outlive this call and even a change of family. An override returns a new object of its own or
  // an Error.
  base::Result<std::unique_ptr<TokenIssue>, Error> token_issue(
      Profile& profile, const std::optional<OnionProxy>& onion_proxy) override {
    return over_().token_issue(profile, onion_proxy);
  }
  base::Result<uint64_t, Error> store_anti_spam_tokens(Profile& profile,
                                                       std::span<const TokenTriple> tokens,
                                                       int64_t stored_at) override {
    return over_().store_anti_spam_tokens(profile, tokens, stored_at);
  }
  // Every call is passed on, so asking twice means two requests for a token. Use
  // anti_spam_token_count to look without asking for one. A success without a token is not an
  // Error.
  base::Result<std::optional<EnqueueToken>, Error> take_anti_spam_token(Profile& profile) override {
    return over_().take_anti_spam_token(profile);
  }
  base::Result<std::vector<StakeSubmission>, Error> stake_journal(Profile& profile) override {
    return over_().stake_journal(profile);
  }
  base::Result<void, Error> record_stake_submission(Profile& profile,
                                                    StakeSubmission submission) override {
    return over_().record_stake_submission(profile, std::move(submission));
  }
  // Wants a real vector and not a span, so a caller with another container has to build one.
  // `state` and `detail` are both views, in that order, and nothing comes back to say whether a
  // submission matched.
  void settle_stake_submission(Profile& profile, const std::vector<std::string>& txids,
                               std::string_view state, std::string_view detail) override {
    return over_().settle_stake_submission(profile, txids, state, detail);
  }

 private:
  // std::function accepts whatever callable has the right signature, so this stays an ordinary
  // class: a test can derive from it and choose how the family is found at run time.
  std::function<Relays&()> over_;
};

// Several operations here take what another one returned, such as mint_invite and
// publish_invite_swarm, or mailbox_owners and group_mailbox. `over_` is asked again at each call,
// so if its answer changes in between, a value made by one family is handed to another. Keep the
// session fixed for the length of such a chain.
class ForwardingContacts : public Contacts {
 public:
  explicit ForwardingContacts(std::function<Contacts&()> over) : over_(std::move(over)) {}

  base::Result<base::Bytes, Error> ensure_device_identity(Profile& profile) override {
    return over_().ensure_device_identity(profile);
  }
  base::Result<base::Bytes, Error> ensure_request_identity_header(Profile& profile) override {
    return over_().ensure_request_identity_header(profile);
  }
  std::string own_mailbox(Profile& profile) override { return over_().own_mailbox(profile); }
  // The error type is ContactsError, not the Error of the other Results in this class. An override
  // has to return exactly this type, and a caller that passes failures on as Error has to convert
  // it.
  base::Result<void, ContactsError> remember_own_mailbox(Profile& profile,
                                                         std::string_view mailbox) override {
    return over_().remember_own_mailbox(profile, mailbox);
  }
  // Reading cannot report a failure while writing through set_own_profile can, so an override that
  // simulates a broken store can show it only on the writing side or by throwing.
  OwnProfile own_profile(Profile& profile) override { return over_().own_profile(profile); }
  base::Result<void, Error> set_own_profile(Profile& profile, const OwnProfile& card) override {
    return over_().set_own_profile(profile, card);
  }
  base::Result<std::vector<ContactRow>, Error> contact_rows(Profile& profile) override {
    return over_().contact_rows(profile);
  }
  // The optional sits inside the Result: a failed read is an Error, and having no trust to report
  // is a success without a value. The trust itself is text, so comparisons depend on its exact
  // spelling.
  base::Result<std::optional<std::string>, Error> contact_trust(
      Profile& profile, std::string_view contact_id) override {
    return over_().contact_trust(profile, contact_id);
  }
  base::Result<void, Error> set_contact_alias(Profile& profile, std::string_view contact_id,
                                              std::string_view alias) override {
    return over_().set_contact_alias(profile, contact_id, alias);
  }
  ContactCard contact_card(Profile& profile, std::string_view contact_id) override {
    return over_().contact_card(profile, contact_id);
  }
  // Reports nothing back, whereas set_contact_alias returns a Result. After a change through here,
  // a test has to read contact_card to see whether it took.
  void set_contact_card(Profile& profile, std::string_view contact_id,
                        const ContactCard& card) override {
    over_().set_contact_card(profile, contact_id, card);
  }
  // `db` is the same Profile that other methods here call `profile`; the name differs but the
  // argument does not.
  ContactNames contact_names(Profile& db, std::string_view contact_id) override {
    return over_().contact_names(db, contact_id);
  }
  ContactNameBook contact_name_book(Profile& db) override { return over_().contact_name_book(db); }
  std::string own_key_label(Profile& db) override { return over_().own_key_label(db); }
  bool names_identity(Profile& db, std::string_view contact_id, base::ByteView identity) override {
    return over_().names_identity(db, contact_id, identity);
  }
  MailboxOwners mailbox_owners(Profile& db, bool with_requests) override {
    return over_().mailbox_owners(db, with_requests);
  }
  std::optional<std::string> contact_for_mailbox(Profile& db, std::string_view mailbox,
                                                 bool with_requests) override {
    return over_().contact_for_mailbox(db, mailbox, with_requests);
  }
  std::string reply_mailbox(Profile& db, std::string_view contact_id) override {
    return over_().reply_mailbox(db, contact_id);
  }
  // Has the same parameters and result as reply_mailbox, so calling the wrong one of the two
  // compiles. Both answer a plain string: there is no separate value for a contact without a
  // mailbox.
  std::string stored_mailbox(Profile& db, std::string_view contact_id) override {
    return over_().stored_mailbox(db, contact_id);
  }
  // `owners` is passed in so that a caller going through many contacts can call mailbox_owners
  // once and reuse the answer. Its with_requests flag was fixed when it was built and cannot be
  // changed from here.
  std::string group_mailbox(Profile& db, std::string_view contact_id,
                            const MailboxOwners& owners) override {
    return over_().group_mailbox(db, contact_id, owners);
  }
  base::Result<std::optional<SafetyNumber>, Error> safety_number(
      Profile& profile, std::string_view contact_id) override {
    return over_().safety_number(profile, contact_id);
  }
  base::Result<void, Error> mark_verified(Profile& profile, std::string_view contact_id) override {
    return over_().mark_verified(profile, contact_id);
  }
  base::Result<std::optional<std::string>, Error> pinned_curve(
      Profile& profile, std::string_view contact_id) override {
    return over_().pinned_curve(profile, contact_id);
  }
  base::Result<void, Error> set_contact_blocked(Profile& profile, std::string_view contact_id,
                                                bool blocked) override {
    return over_().set_contact_blocked(profile, contact_id, blocked);
  }
  base::Result<std::optional<std::string>, Error> trust_before_block(
      Profile& profile, std::string_view contact_id) override {
    return over_().trust_before_block(profile, contact_id);
  }
  // read_contact_link takes a link as text again, so a subclass that returns links in a form of
  // its own should override that too, or the family behind is asked to read a text it did not
  // write. Mailbox and name are neighbouring views; swapped, they still compile.
  std::string contact_link(Profile& profile, std::string_view mailbox, std::string_view name,
                           base::ByteView identity, std::string_view relay,
                           const InviteAccount& account) override {
    return over_().contact_link(profile, mailbox, name, identity, relay, account);
  }
  std::optional<ContactLink> read_contact_link(std::string_view text) override {
    return over_().read_contact_link(text);
  }
  std::optional<OtherNetwork> other_network(Profile& profile, const ContactLink& link) override {
    return over_().other_network(profile, link);
  }
  // Success carries a PinOutcome, so a caller has to read the outcome and not just see that there
  // was no Error.
  base::Result<PinOutcome, Error> pin_invited_identity(Profile& profile,
                                                       std::string_view contact_id,
                                                       base::ByteView identity) override {
    return over_().pin_invited_identity(profile, contact_id, std::move(identity));
  }
  // The bool is all that comes back: unlike set_contact_alias, a false answer brings no reason
  // with it.
  bool remember_reply_mailbox(Profile& profile, std::string_view contact_id,
                              std::string_view mailbox) override {
    return over_().remember_reply_mailbox(profile, contact_id, mailbox);
  }
  base::Result<FiledContact, Error> file_invited_contact(Profile& db, const ContactLink& link,
                                                         std::string_view mailbox) override {
    return over_().file_invited_contact(db, link, mailbox);
  }
  void remember_link_account(Profile& db, std::string_view contact_id,
                             const InviteAccount& account) override {
    over_().remember_link_account(db, contact_id, account);
  }
  SealedCard seal_short_card(base::ByteView text) override { return over_().seal_short_card(text); }
  std::optional<std::string> short_card_blob_id(std::string_view link) override {
    return over_().short_card_blob_id(link);
  }
  std::optional<SenderToken> contact_card_sender_token(Profile& db) override {
    return over_().contact_card_sender_token(db);
  }
  // Needs a SenderToken by reference, while contact_card_sender_token may give none, so the caller
  // settles that case before coming here. The sealed card comes from seal_short_card and is only
  // read through a const reference.
  base::Result<std::string, Error> publish_sealed_card_swarm(std::span<const std::string> bases,
                                                             const SealedCard& card,
                                                             const TransportConfig& transport,
                                                             const SenderToken& token) override {
    return over_().publish_sealed_card_swarm(bases, card, transport, token);
  }
  // Bases come first and the link second; resolve_invite_swarm takes its code first and the bases
  // second. The types differ, so the compiler catches a swap, but an argument list cannot be
  // copied from one to the other.
  base::Result<base::Bytes, Error> resolve_card_link_swarm(
      std::span<const std::string> bases, std::string_view link,
      const TransportConfig& transport) override {
    return over_().resolve_card_link_swarm(bases, link, transport);
  }
  // The invite is made here and sent by publish_invite_swarm, two separate steps. A test can
  // therefore override the publishing alone and still get a real invite from the family behind, or
  // override this one to have a known invite published.
  MintedInvite mint_invite(base::ByteView payload) override { return over_().mint_invite(payload); }
  std::optional<std::string> invite_storage_id(std::string_view typed_code) override {
    return over_().invite_storage_id(typed_code);
  }
  base::Result<InviteStored, Error> publish_invite_swarm(
      const MintedInvite& invite, std::span<const std::string> bases,
      const TransportConfig& transport) override {
    return over_().publish_invite_swarm(invite, bases, transport);
  }
  base::Result<base::Bytes, Error> resolve_invite_swarm(std::string_view typed_code,
                                                        std::span<const std::string> bases,
                                                        const TransportConfig& transport) override {
    return over_().resolve_invite_swarm(typed_code, bases, transport);
  }
  // The caller owns the TrustWait. If the returned pointer is ignored, the object is destroyed at
  // the end of that statement, so a caller who wants the outcome must keep it.
  std::unique_ptr<TrustWait> accept_contact(Worker& worker, std::string contact_id) override {
    return over_().accept_contact(worker, std::move(contact_id));
  }
  std::unique_ptr<TrustWait> decline_contact(Worker& worker, std::string contact_id) override {
    return over_().decline_contact(worker, std::move(contact_id));
  }
  // Has the same signature as accept_contact and decline_contact, so taking one for another
  // compiles. An override that records calls should note which of the three was used.
  std::unique_ptr<TrustWait> accept_changed_key(Worker& worker, std::string contact_id) override {
    return over_().accept_changed_key(worker, std::move(contact_id));
  }

 private:
  std::function<Contacts&()> over_;
};

// A text can be sent into a group in several ways: run_send works on a GroupRun, send and send_mls
// on an open identity, group_send and mls_send on a worker and a target. They are forwarded
// separately, so a subclass meant to catch a text however it is sent has to override them all;
// files go through send_file and group_send_file.
class ForwardingGroups : public Groups {
 public:
  explicit ForwardingGroups(std::function<Groups&()> over) : over_(std::move(over)) {}

  base::Result<std::vector<GroupListing>, Error> group_list(Profile& profile) override {
    return over_().group_list(profile);
  }
  base::Result<std::vector<GroupRosterRow>, Error> group_roster(
      Profile& profile, std::string_view group_id) override {
    return over_().group_roster(profile, group_id);
  }
  // The creation time is an unsigned count of milliseconds: a caller with seconds multiplies
  // first, so 5 seconds is 5000. The members are a borrowed span, which an override must copy if
  // it wants to compare them after the call.
  base::Result<void, Error> create_owned_group(
      Profile& profile, std::string_view group_id, std::string_view name,
      std::string_view own_mailbox, uint64_t created_millis,
      std::span<const GroupMemberAddress> members) override {
    return over_().create_owned_group(profile, group_id, name, own_mailbox, created_millis,
                                      members);
  }
  // A bare bool leaves no room for a failed read, so the caller cannot tell "has not left" from
  // "could not find out". removal_pending is of the same kind.
  bool has_left(Profile& profile, std::string_view group_id) override {
    return over_().has_left(profile, group_id);
  }
  bool removal_pending(Profile& profile, std::string_view group_id) override {
    return over_().removal_pending(profile, group_id);
  }
  std::vector<std::string> former_members(Profile& profile, std::string_view group_id) override {
    return over_().former_members(profile, group_id);
  }
  // The last argument is a mailbox, although the method's name speaks of a key. It follows the
  // group id and both are views, so check the order at the call.
  std::optional<std::string> member_contact_by_key(Profile& profile, std::string_view group_id,
                                                   std::string_view mailbox) override {
    return over_().member_contact_by_key(profile, group_id, mailbox);
  }
  // The parameter `edit` hides the method of the same name in this body, so the last argument is
  // the GroupEdit. The name after `over_().` is looked up in Groups instead and finds the method.
  base::Result<void, Error> edit(Profile& profile, std::string_view group_id,
                                 std::string_view own_mailbox, const GroupEdit& edit) override {
    return over_().edit(profile, group_id, own_mailbox, edit);
  }
  // Success holds a bool, so there are three answers: an Error, true and false. The member comes
  // last, after one's own mailbox; the three views are easily confused.
  base::Result<bool, Error> request_removal(Profile& profile, std::string_view group_id,
                                            std::string_view own_mailbox,
                                            std::string_view member_id) override {
    return over_().request_removal(profile, group_id, own_mailbox, member_id);
  }
  base::Result<void, Error> leave(Profile& profile, std::string_view group_id,
                                  std::string_view own_mailbox) override {
    return over_().leave(profile, group_id, own_mailbox);
  }
  std::vector<GroupInviteOffer> pending_invites(Profile& profile) override {
    return over_().pending_invites(profile);
  }
  base::Result<bool, Error> accept_invite(Profile& profile, std::string_view group_id,
                                          std::string_view own_mailbox) override {
    return over_().accept_invite(profile, group_id, own_mailbox);
  }
  base::Result<void, Error> decline_invite(Profile& profile, std::string_view group_id) override {
    return over_().decline_invite(profile, group_id);
  }
  std::optional<std::string> relay_endpoint(Profile& profile, std::string_view group_id) override {
    return over_().relay_endpoint(profile, group_id);
  }
  // The endpoints are owned by this call and moved as a whole, so their strings are not copied
  // again. The key is a view whose bytes stay with the caller and need to last only until this
  // returns.
  base::Result<PinnedGroupRelay, Error> pin_relay(Profile& profile, std::string_view group_id,
                                                  base::ByteView relay_pubkey,
                                                  std::vector<std::string> endpoints) override {
    return over_().pin_relay(profile, group_id, std::move(relay_pubkey), std::move(endpoints));
  }
  // Takes no profile: whatever it sends must come from the arguments. The group id stands before
  // the base, and since both are views the compiler accepts them the wrong way round.
  base::Result<void, Error> publish_relay(base::ByteView descriptor, std::string_view group_id,
                                          std::string_view base,
                                          const TransportConfig& transport) override {
    return over_().publish_relay(std::move(descriptor), group_id, base, transport);
  }
  std::map<std::string, std::string> message_authors(
      Profile& profile, std::span<const std::string> message_ids) override {
    return over_().message_authors(profile, message_ids);
  }
  // Uses the PinDisagrees it is given. Overriding own_pin_disagrees therefore has an effect only
  // when the caller fetches it through the subclass and passes it in here.
  std::map<std::string, std::string> message_key_marks(
      Profile& profile, std::span<const std::string> message_ids,
      const PinDisagrees& own_pin_disagrees) override {
    return over_().message_key_marks(profile, message_ids, own_pin_disagrees);
  }
  PinDisagrees own_pin_disagrees() override { return over_().own_pin_disagrees(); }
  std::vector<MlsGroupRow> mls_groups(Profile& profile) override {
    return over_().mls_groups(profile);
  }
  std::vector<ChannelRow> channels(Profile& profile) override { return over_().channels(profile); }
  base::Result<size_t, Error> run_rekey(const GroupRun& run, std::string_view group_id,
                                        std::string_view own_mailbox) override {
    return over_().run_rekey(run, group_id, own_mailbox);
  }
  base::Result<size_t, Error> run_distribute(const GroupRun& run, std::string_view group_id,
                                             std::string_view own_mailbox) override {
    return over_().run_distribute(run, group_id, own_mailbox);
  }
  // Success is a ChatStatus, while run_rekey, run_distribute and run_sync answer a count. The
  // views run from group id and own mailbox to message id and text; mls_send further down has no
  // mailbox between group and message.
  base::Result<ChatStatus, Error> run_send(const GroupRun& run, std::string_view group_id,
                                           std::string_view own_mailbox,
                                           std::string_view message_id,
                                           std::string_view text) override {
    return over_().run_send(run, group_id, own_mailbox, message_id, text);
  }
  // Takes no group id, unlike the other run_ operations, so a test cannot limit it to one group
  // through the arguments.
  base::Result<size_t, Error> run_sync(const GroupRun& run, std::string_view own_mailbox) override {
    return over_().run_sync(run, own_mailbox);
  }
  base::Result<void, Error> send(OpenIdentity& open, std::string_view group_id,
                                 std::string_view text) override {
    return over_().send(open, group_id, text);
  }
  base::Result<void, Error> send_file(Profile& profile, Worker& worker,
                                      const std::optional<OnionProxy>& onion_proxy,
                                      std::string_view group_id, OutgoingFile file) override {
    return over_().send_file(profile, worker, onion_proxy, group_id, std::move(file));
  }
  // Its parameters are the same as those of `send`, and the compiler cannot tell which kind of
  // group an id belongs to. The caller has to choose the right one of the two.
  base::Result<void, Error> send_mls(OpenIdentity& open, std::string_view group_id,
                                     std::string_view text) override {
    return over_().send_mls(open, group_id, text);
  }
  base::Result<void, Error> sync(Profile& profile, Worker& worker,
                                 const std::optional<OnionProxy>& onion_proxy) override {
    return over_().sync(profile, worker, onion_proxy);
  }
  base::Result<void, Error> rekey(Profile& profile, Worker& worker,
                                  const std::optional<OnionProxy>& onion_proxy,
                                  std::string_view group_id) override {
    return over_().rekey(profile, worker, onion_proxy, group_id);
  }
  base::Result<void, Error> distribute(Profile& profile, Worker& worker,
                                       const std::optional<OnionProxy>& onion_proxy,
                                       std::string_view group_id) override {
    return over_().distribute(profile, worker, onion_proxy, group_id);
  }
  base::Result<void, Error> create_mls(Profile& profile, Worker& worker,
                                       const std::optional<OnionProxy>& onion_proxy,
                                       std::string_view name,
                                       std::span<const std::string> members) override {
    return over_().create_mls(profile, worker, onion_proxy, name, members);
  }
  base::Result<void, Error> remove_mls_member(Profile& profile, Worker& worker,
                                              const std::optional<OnionProxy>& onion_proxy,
                                              std::string_view group_id,
                                              std::string_view member_mailbox) override {
    return over_().remove_mls_member(profile, worker, onion_proxy, group_id, member_mailbox);
  }
  // The strings are taken by value and moved, since this call is their last user here. The Refusal
  // is returned as it came; dropping it would leave the caller believing that the text was taken.
  Refusal group_send(Worker& worker, const RelayTarget& target, std::string group_id,
                     std::string own_mailbox, std::string message_id, std::string text) override {
    return over_().group_send(worker, target, std::move(group_id), std::move(own_mailbox),
                              std::move(message_id), std::move(text));
  }
  Refusal group_send_file(Worker& worker, const RelayTarget& target, std::string group_id,
                          std::string own_mailbox, std::string message_id,
                          OutgoingFile file) override {
    return over_().group_send_file(worker, target, std::move(group_id), std::move(own_mailbox),
                                   std::move(message_id), std::move(file));
  }
  // The owner token is a secret held by value, so it is moved on; without std::move, forwarding
  // would ask for a second copy of it. Unlike group_send, no group id is passed.
  void group_sync(Worker& worker, const RelayTarget& target, std::string own_mailbox,
                  base::SecretBytes owner_token) override {
    return over_().group_sync(worker, target, std::move(own_mailbox), std::move(owner_token));
  }
  void group_distribute(Worker& worker, const RelayTarget& target, std::string group_id,
                        std::string own_mailbox) override {
    return over_().group_distribute(worker, target, std::move(group_id), std::move(own_mailbox));
  }
  void group_rekey(Worker& worker, const RelayTarget& target, std::string group_id,
                   std::string own_mailbox) override {
    return over_().group_rekey(worker, target, std::move(group_id), std::move(own_mailbox));
  }
  // Name and members are borrowed, while mls_send takes its strings by value. An override that
  // keeps them for a later check has to copy them, as the caller may release them once this
  // returns.
  void mls_create(Worker& worker, const RelayTarget& target, std::string_view name,
                  std::span<const std::string> members) override {
    return over_().mls_create(worker, target, name, members);
  }
  Refusal mls_send(Worker& worker, const RelayTarget& target, std::string group_id,
                   std::string message_id, std::string text) override {
    return over_().mls_send(worker, target, std::move(group_id), std::move(message_id),
                            std::move(text));
  }
  // Mixes both styles: the group id is owned and moved, the member's mailbox is a view into the
  // caller's string.
  void mls_remove(Worker& worker, const RelayTarget& target, std::string group_id,
                  std::string_view member_mailbox) override {
    return over_().mls_remove(worker, target, std::move(group_id), member_mailbox);
  }

 private:
  std::function<Groups&()> over_;
};

// Some operations act on the profile directly and others post work to a worker. Overriding
// queue_job does not catch md_register, md_sync or publish_device_list called directly, which are
// forwarded on their own.
class ForwardingDevices : public Devices {
 public:
  explicit ForwardingDevices(std::function<Devices&()> over) : over_(std::move(over)) {}

  base::Result<std::string, Error> account_mailbox(Profile& profile) override {
    return over_().account_mailbox(profile);
  }
  // Same parameters and result as account_mailbox, so the two can be confused without a compile
  // error. A subclass that fakes both should answer different texts to make a mix-up show.
  base::Result<std::string, Error> account_request_mailbox(Profile& profile) override {
    return over_().account_request_mailbox(profile);
  }
  std::string device_id(Profile& profile) override { return over_().device_id(profile); }
  base::Result<DevicePublicKey, Error> device_pubkey(Profile& profile) override {
    return over_().device_pubkey(profile);
  }
  base::Result<DeviceList, Error> local_device_list(Profile& profile) override {
    return over_().local_device_list(profile);
  }
  bool device_unlinked(Profile& profile) override { return over_().device_unlinked(profile); }
  base::Result<DeviceList, Error> ensure_self_device(Profile& profile,
                                                     std::string_view label) override {
    return over_().ensure_self_device(profile, label);
  }
  // Success carries a DeviceList, the type that local_device_list and ensure_self_device give as
  // well. A subclass that fakes one of them has to keep the others in agreement itself, since they
  // are asked separately.
  base::Result<DeviceList, Error> remove_linked_device(Profile& profile,
                                                       base::ByteView device_pubkey) override {
    return over_().remove_linked_device(profile, std::move(device_pubkey));
  }
  base::Result<void, Error> mark_device_list_due(Profile& profile) override {
    return over_().mark_device_list_due(profile);
  }
  // No value and a value of 0 are different answers. Test with has_value, because `value_or(0)`
  // makes the two look the same.
  std::optional<uint64_t> device_list_due(Profile& profile) override {
    return over_().device_list_due(profile);
  }
  base::Result<PairingAnswer, Error> answer_pairing(Profile& profile,
                                                    std::string_view code) override {
    return over_().answer_pairing(profile, code);
  }
  // The caller owns the link. create_linked_profile takes only a raw pointer to it, so the
  // unique_ptr must be kept until that call has returned.
  std::unique_ptr<DeviceLink> start_link() override { return over_().start_link(); }
  // `link` is borrowed and may be null; it is passed on as it is. Keystore, enrollment and inputs
  // are references, and only the password and the network are owned by this call.
  base::Result<OpenedProfile, Error> create_linked_profile(
      Keystore& keystore, const std::filesystem::path& profile_dir, Password password,
      ProfileNetwork network, const LinkEnrollment& enrollment, const DeviceLink* link,
      const DescriptorInputs& inputs) override {
    // The password is moved so that forwarding does not ask for a second copy of it; after this
    // line the parameter must not be read again.
    return over_().create_linked_profile(keystore, profile_dir, std::move(password),
                                         std::move(network), enrollment, link, inputs);
  }
  base::Result<bool, Error> lift_legacy_account_backup_key(Profile& profile) override {
    return over_().lift_legacy_account_backup_key(profile);
  }
  void publish_device_list(Worker& worker, const RelayTarget& target) override {
    return over_().publish_device_list(worker, target);
  }
  void md_register(Worker& worker, const RelayTarget& target) override {
    return over_().md_register(worker, target);
  }
  void md_sync(Worker& worker, const RelayTarget& target) override {
    return over_().md_sync(worker, target);
  }
  base::Result<void, Error> queue_job(Profile& profile, Worker& worker,
                                      const std::optional<OnionProxy>& onion_proxy,
                                      DeviceJob job) override {
    // `job` is handed on by copy, unlike the moved arguments elsewhere, so the parameter still
    // holds its value after the call.
    return over_().queue_job(profile, worker, onion_proxy, job);
  }

 private:
  std::function<Devices&()> over_;
};

// Behind it may stand a FakeWallet, whose `calls` then shows just the operations that were not
// overridden. If a subclass replaces `pay` and the test runs wallet_sides and then pay, the fake
// records "wallet_sides" alone.
class ForwardingWallet : public Wallet {
 public:
  explicit ForwardingWallet(std::function<Wallet&()> over) : over_(std::move(over)) {}

  // Traced with a FakeWallet behind: if `refusals` maps "payment_seed" to "locked", the fake
  // records the name, then fails with the kind NoPaymentSeed and the detail "locked", and that
  // same Error is what the caller here receives.
  base::Result<PaymentSeed, Error> payment_seed(Profile& profile) override {
    return over_().payment_seed(profile);
  }
  base::Result<std::string, Error> payment_receive_address(
      Profile& profile, std::string_view network_label) override {
    return over_().payment_receive_address(profile, network_label);
  }
  base::Result<PaymentLinkRead, Error> read_payment_link(std::string_view text,
                                                         std::string_view network_label) override {
    return over_().read_payment_link(text, network_label);
  }
  // `balance` without a value says that no balance is known, which is not the same as a balance of
  // 0; `balance_error` travels beside it as text. Nothing here checks that the two fit together.
  base::Result<WalletSides, Error> wallet_sides(const PaymentSeed& seed,
                                                std::string_view network_label,
                                                std::optional<uint64_t> balance,
                                                std::string_view balance_error) override {
    return over_().wallet_sides(seed, network_label, balance, balance_error);
  }
  // The gateway comes before the network label and both are views, so a swap compiles. `limit`
  // without a value is passed on as it is and is not replaced by a number.
  base::Result<PaymentHistoryAudit, Error> audit_payment_history(const PaymentSeed& seed,
                                                                 std::string_view primary_gateway,
                                                                 std::string_view network_label,
                                                                 const TransportConfig& transport,
                                                                 std::optional<uint32_t> limit,
                                                                 std::stop_token stop) override {
    return over_().audit_payment_history(seed, primary_gateway, network_label, transport, limit,
                                         std::move(stop));
  }
  // Takes an address and no seed, so it can be asked about an address whose seed the caller does
  // not hold. `gateways` is a list, where audit_payment_history has a single primary gateway.
  base::Result<WalletIncomeRead, Error> wallet_income(std::span<const std::string> gateways,
                                                      const TransportConfig& transport,
                                                      std::string_view address,
                                                      std::optional<uint32_t> limit,
                                                      std::stop_token stop) override {
    return over_().wallet_income(gateways, transport, address, limit, std::move(stop));
  }
  // An override does not inherit default arguments, so the default is written out here; it applies
  // to calls made through a ForwardingWallet. FakeWallet declares none, and the same call on a
  // FakeWallet object needs the token spelled out.
  base::Result<std::pair<uint64_t, std::string>, Error> balance_with_failover(
      const PaymentSeed& seed, std::span<const std::string> bases, const TransportConfig& transport,
      std::string_view network_label, std::stop_token stop = {}) override {
    return over_().balance_with_failover(seed, bases, transport, network_label, std::move(stop));
  }
  // With a FakeWallet behind, the answer is its `held` set: filled with two names, it gives the
  // same two back on each call, since that recheck changes nothing.
  base::Result<std::set<std::string>, Error> recheck_open_payments(
      PaymentProfile& profile, const PaymentSeed& seed, std::string_view network_label,
      const TransportConfig& transport) override {
    return over_().recheck_open_payments(profile, seed, network_label, transport);
  }
  // With a FakeWallet behind this always fails: the fake notes "pay" and answers a GatewayRead
  // error. A test that needs a payment to succeed overrides this method and leaves the others
  // forwarding.
  base::Result<std::string, Error> pay(PaymentProfile& profile, const PaymentOrder& order,
                                       std::string_view network_label,
                                       const TransportConfig& transport) override {
    return over_().pay(profile, order, network_label, transport);
  }
  base::Result<TavidCommitSent, Error> commit_tavid_name(
      PaymentProfile& profile, std::string_view name, std::string_view network_label,
      const TransportConfig& transport) override {
    return over_().commit_tavid_name(profile, name, network_label, transport);
  }
  // The first view is the commitment in hex, where commit_tavid_name has the name itself. Both are
  // string views, so passing the name here compiles.
  base::Result<TavidRevealStart, Error> begin_tavid_reveal(
      PaymentProfile& profile, std::string_view commitment_hex, std::string_view network_label,
      const TransportConfig& transport) override {
    return over_().begin_tavid_reveal(profile, commitment_hex, network_label, transport);
  }
  base::Result<TavidRevealSent, Error> reveal_tavid_name(
      PaymentProfile& profile, std::string_view commitment_hex, const TavidRevealPrice& price,
      std::string_view network_label, const TransportConfig& transport) override {
    return over_().reveal_tavid_name(profile, commitment_hex, price, network_label, transport);
  }
  // Returns nothing, so the balance is not available when the call comes back. The network stands
  // before the gateway here; registration_register in the registration family has them the other
  // way round, and both are plain strings.
  void payment_balance(Profile& profile, Worker& worker,
                       const std::optional<OnionProxy>& onion_proxy, std::string network,
                       std::string gateway) override {
    return over_().payment_balance(profile, worker, onion_proxy, std::move(network),
                                   std::move(gateway));
  }
  void payment_history(Profile& profile, Worker& worker,
                       const std::optional<OnionProxy>& onion_proxy, std::string network,
                       std::string gateway) override {
    return over_().payment_history(profile, worker, onion_proxy, std::move(network),
                                   std::move(gateway));
  }
  // Takes a list of gateways where payment_balance takes one. The vector is owned by this call and
  // moved on whole.
  void relay_stake(Profile& profile, Worker& worker, const std::optional<OnionProxy>& onion_proxy,
                   std::string network, std::vector<std::string> gateways) override {
    return over_().relay_stake(profile, worker, onion_proxy, std::move(network),
                               std::move(gateways));
  }
  void relay_dereg(Profile& profile, Worker& worker, const std::optional<OnionProxy>& onion_proxy,
                   std::string network, std::vector<std::string> gateways) override {
    return over_().relay_dereg(profile, worker, onion_proxy, std::move(network),
                               std::move(gateways));
  }

 private:
  std::function<Wallet&()> over_;
};

// The state questions, the marks and the acknowledgements are forwarded separately. A subclass
// that overrides a question with a fixed answer does not change what the family behind believes,
// so the matching mark or acknowledgement will seem to have no effect.
class ForwardingRotation : public Rotation {
 public:
  explicit ForwardingRotation(std::function<Rotation&()> over) : over_(std::move(over)) {}

  Compartment current_compartment(Profile& profile) override {
    return over_().current_compartment(profile);
  }
  uint32_t rotation_index(Profile& profile) override { return over_().rotation_index(profile); }
  base::Result<OpenCommitment, Error> open_commitment_at(Profile& profile,
                                                         uint32_t rotation) override {
    return over_().open_commitment_at(profile, rotation);
  }
  // The order is slot id, sequence number, descriptor. The result is the signed message as bytes;
  // taking the next number is left to the caller, since nothing here counts `seq`.
  base::Result<base::Bytes, Error> signed_group_slot_message(Profile& profile,
                                                             std::string_view slot_id, uint64_t seq,
                                                             base::ByteView descriptor) override {
    return over_().signed_group_slot_message(profile, slot_id, seq, descriptor);
  }
  bool rotation_recovery_pending(Profile& profile) override {
    return over_().rotation_recovery_pending(profile);
  }
  bool rotation_keys_revoked(Profile& profile) override {
    return over_().rotation_keys_revoked(profile);
  }
  bool rotation_number_understated(Profile& profile) override {
    return over_().rotation_number_understated(profile);
  }
  // Overriding rotation_recovery_pending to answer false does not make this succeed: the family
  // behind decides from its own state. To get a test past this check, override this method too or
  // settle the state itself.
  base::Result<void, Error> require_recovered_rotation(Profile& profile) override {
    return over_().require_recovered_rotation(profile);
  }
  base::Result<void, Error> mark_rotation_recovery_pending(Profile& profile) override {
    return over_().mark_rotation_recovery_pending(profile);
  }
  base::Result<void, Error> acknowledge_rotation_keys_revoked(Profile& profile) override {
    return over_().acknowledge_rotation_keys_revoked(profile);
  }
  base::Result<void, Error> acknowledge_rotation_number_understated(Profile& profile) override {
    return over_().acknowledge_rotation_number_understated(profile);
  }
  // Fails with a RotationRecoveryError and not an Error, and takes a RotationProfile where the
  // neighbours take a Profile. The token is moved on, so a stop requested during the recovery
  // still reaches it.
  base::Result<uint32_t, RotationRecoveryError> recover_rotation_index(
      RotationProfile& profile, std::string_view base, const TransportConfig& transport,
      std::stop_token stop) override {
    return over_().recover_rotation_index(profile, base, transport, std::move(stop));
  }
  // An empty answer means there is nothing to broadcast for this value of `tombstone`; the other
  // value is a separate question and needs its own call.
  std::optional<RotationBroadcast> rotation_broadcast(Profile& profile, bool tombstone) override {
    return over_().rotation_broadcast(profile, tombstone);
  }
  void clear_rotation_notes(Profile& profile) override {
    return over_().clear_rotation_notes(profile);
  }
  // The target is exactly 32 bytes by its type, so it cannot be swapped by accident with the
  // rotation number after it. The result is already hex text and not raw bytes.
  base::Result<std::string, Error> signed_tombstone_op_return_hex(
      Profile& profile, const std::array<uint8_t, 32>& target, uint32_t old_rotation) override {
    return over_().signed_tombstone_op_return_hex(profile, target, old_rotation);
  }
  void rotate_identity(Profile& profile, Worker& worker,
                       const std::optional<OnionProxy>& onion_proxy, std::string network,
                       std::string gateway) override {
    return over_().rotate_identity(profile, worker, onion_proxy, std::move(network),
                                   std::move(gateway));
  }
  // Has the same parameters as rotate_identity, so a call to the wrong one compiles although it
  // asks for something else. In an override that records calls, note the method's name as well as
  // its arguments.
  void retry_deactivation(Profile& profile, Worker& worker,
                          const std::optional<OnionProxy>& onion_proxy, std::string network,
                          std::string gateway) override {
    return over_().retry_deactivation(profile, worker, onion_proxy, std::move(network),
                                      std::move(gateway));
  }

 private:
  std::function<Rotation&()> over_;
};

// Some operations here default their stop token. An overriding method in a subclass that leaves
// the default out makes callers holding that subclass pass a token themselves, while calls through
// this class keep the default.
class ForwardingRegistration : public Registration {
 public:
  explicit ForwardingRegistration(std::function<Registration&()> over) : over_(std::move(over)) {}

  TierPrices offline_prices() override { return over_().offline_prices(); }
  // Two units meet here: the live price is in atoms and the fallback in coins. A plain number
  // converts to the optional without a word, so a swap compiles, and passing 0 makes a price of 0
  // and not a missing one.
  uint64_t capped_price_atoms(PriceTier tier, std::optional<uint64_t> live_atoms,
                              uint64_t fallback_coins) override {
    return over_().capped_price_atoms(tier, live_atoms, fallback_coins);
  }
  base::Result<void, Error> check_tavid_name(std::string_view name) override {
    return over_().check_tavid_name(name);
  }
  GatewayConfig load_gateway(Profile& profile) override { return over_().load_gateway(profile); }
  base::Result<void, Error> save_gateway(Profile& profile, const GatewayConfig& config) override {
    return over_().save_gateway(profile, config);
  }
  // Same signature as save_gateway, and the two are forwarded separately. A subclass that wants to
  // notice every saved gateway has to override both.
  base::Result<void, Error> save_gateway_by_human(Profile& profile,
                                                  const GatewayConfig& config) override {
    return over_().save_gateway_by_human(profile, config);
  }
  // The vector returned is of the kind the failover calls below take as `targets`. They borrow it
  // as a span, so it must stay alive while they run.
  std::vector<std::string> gateway_targets(Profile& profile) override {
    return over_().gateway_targets(profile);
  }
  void note_active_gateway(Profile& profile, std::string_view base) override {
    return over_().note_active_gateway(profile, base);
  }
  std::pair<std::string, std::string> active_gateway_status(Profile& profile) override {
    return over_().active_gateway_status(profile);
  }
  // The default token has no stop state: its stop_requested() stays false, so a caller who leaves
  // it out cannot interrupt the walk through the targets. The pair keeps the parameters first and
  // a text second, as network_relays_failover does with its list.
  base::Result<std::pair<NetworkParams, std::string>, Error> network_params_failover(
      std::span<const std::string> targets, const TransportConfig& transport,
      std::stop_token stop = {}) override {
    return over_().network_params_failover(targets, transport, std::move(stop));
  }
  base::Result<std::pair<RelayList, std::string>, Error> network_relays_failover(
      std::span<const std::string> targets, const TransportConfig& transport,
      std::stop_token stop = {}) override {
    return over_().network_relays_failover(targets, transport, std::move(stop));
  }
  // Takes the length of the name as a number and not the name, so the caller counts it first. The
  // signed type lets a negative number through, and nothing is checked here.
  base::Result<TavidNameQuote, Error> tavid_name_price_failover(
      std::span<const std::string> targets, const TransportConfig& transport, int64_t name_length,
      std::stop_token stop = {}) override {
    return over_().tavid_name_price_failover(targets, transport, name_length, std::move(stop));
  }
  void resume_registration_confirms(Profile& profile, Worker& worker,
                                    const std::optional<OnionProxy>& onion_proxy) override {
    return over_().resume_registration_confirms(profile, worker, onion_proxy);
  }
  // The gateway comes before the network here, while registration_history and payment_balance have
  // the network first. All four are plain strings, so a swapped pair compiles.
  void registration_register(Profile& profile, Worker& worker,
                             const std::optional<OnionProxy>& onion_proxy, std::string gateway,
                             std::string network, bool private_layer,
                             bool ghost_compartment) override {
    return over_().registration_register(profile, worker, onion_proxy, std::move(gateway),
                                         std::move(network), private_layer, ghost_compartment);
  }
  // The two flags come before the strings here and after them in registration_register. Gateways
  // are a list, and the transaction id comes last, behind the network.
  void registration_confirm_again(Profile& profile, Worker& worker,
                                  const std::optional<OnionProxy>& onion_proxy, bool private_layer,
                                  bool ghost_compartment, std::vector<std::string> gateways,
                                  std::string network, std::string txid) override {
    return over_().registration_confirm_again(profile, worker, onion_proxy, private_layer,
                                              ghost_compartment, std::move(gateways),
                                              std::move(network), std::move(txid));
  }
  // `by_commitment` says how `key` is to be read and stands before it; in fetch_registration_card
  // the flag follows the transport instead. This call returns nothing, while that one hands the
  // card back directly.
  void registration_resolve(Profile& profile, Worker& worker,
                            const std::optional<OnionProxy>& onion_proxy, std::string gateway,
                            bool by_commitment, std::string key) override {
    return over_().registration_resolve(profile, worker, onion_proxy, std::move(gateway),
                                        by_commitment, std::move(key));
  }
  void registration_history(Profile& profile, Worker& worker,
                            const std::optional<OnionProxy>& onion_proxy, std::string network,
                            std::string gateway) override {
    return over_().registration_history(profile, worker, onion_proxy, std::move(network),
                                        std::move(gateway));
  }
  base::Result<RegistrationCard, Error> fetch_registration_card(
      std::string_view gateway_base, const DocumentRelays& relays, std::string_view key,
      const TransportConfig& transport, bool by_commitment, std::stop_token stop = {}) override {
    return over_().fetch_registration_card(gateway_base, relays, key, transport, by_commitment,
                                           std::move(stop));
  }
  // The owner is a 20-byte array, the type tavid_owner_from_reveal returns, so that result can be
  // passed in unchanged. The network label stands before the name; both are views.
  base::Result<TavidResolution, Error> resolve_tavid_name(
      std::string_view gateway_base, const DocumentRelays& relays, const TransportConfig& transport,
      std::string_view network_label, std::string_view name,
      const std::array<uint8_t, 20>& owner_key_hash, std::stop_token stop = {}) override {
    return over_().resolve_tavid_name(gateway_base, relays, transport, network_label, name,
                                      owner_key_hash, std::move(stop));
  }
  // A card fetched through fetch_registration_card is not kept by that forwarder; a caller who
  // wants it kept passes it here as a step of its own.
  void keep_discovered_card(Profile& profile, const RegistrationCard& card) override {
    over_().keep_discovered_card(profile, card);
  }
  // The failure is a TavidLookupFault and not an Error, so a caller that also uses
  // resolve_tavid_name has two kinds of failure to handle.
  base::Result<TavidNameAnswer, TavidLookupFault> ask_tavid_name_index(
      std::string_view gateway, std::string_view name, const TransportConfig& transport,
      std::stop_token stop = {}) override {
    return over_().ask_tavid_name_index(gateway, name, transport, std::move(stop));
  }
  base::Result<std::array<uint8_t, 20>, Error> tavid_owner_from_reveal(
      std::string_view name, base::ByteView script) override {
    return over_().tavid_owner_from_reveal(name, script);
  }
  base::Result<std::string, Error> tavid_owner_address(const std::array<uint8_t, 20>& key_hash,
                                                       std::string_view network_label) override {
    return over_().tavid_owner_address(key_hash, network_label);
  }
  // No value means that there is no registration to report for the layer asked about. The flag
  // picks one layer, so learning about both takes two calls.
  std::optional<LayerRegistration> layer_registration(Profile& profile,
                                                      bool private_layer) override {
    return over_().layer_registration(profile, private_layer);
  }
  Compartment sealed_compartment(Profile& profile) override {
    return over_().sealed_compartment(profile);
  }
  Compartment compartment_of_kind(std::string_view account_kind) override {
    return over_().compartment_of_kind(account_kind);
  }
  // Goes to the family behind like the rest, so that family is the one told to act registered. If
  // a subclass answers layer_registration itself, its callers will not see the change.
  base::Result<void, Error> simulate_registered(Profile& profile, bool private_layer) override {
    return over_().simulate_registered(profile, private_layer);
  }

 private:
  // The last of the stored functions. A session that forwards several families gives each
  // forwarder its own, and they should lead to the same session, or one test works on two sets of
  // state.
  std::function<Registration&()> over_;
};

}  // namespace messenger_app::face::testing
