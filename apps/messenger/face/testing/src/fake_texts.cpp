/*
 * Answers the search for chats from lists the test fills in, and passes the other calls defined
 * here to the core's texts. Staging, keys, paths and history therefore behave as in the core, on
 * whatever profile the caller gives. The scripted answer rests on three shared members: calls,
 * chats_error and chats.
 */
#include "messenger_app/face/testing/fake_texts.h"

#include "messenger_app/core/families.h"
#include "messenger_store/contacts.h"

namespace messenger_app::face::testing {

OutgoingStaging& FakeTexts::staging() { return core_texts().staging(); }
std::string FakeTexts::new_message_id() { return core_texts().new_message_id(); }
std::chrono::seconds FakeTexts::fetch_wait() { return core_texts().fetch_wait(); }
MediaKey FakeTexts::media_key(const HistoryKey& history_key) {
  return core_texts().media_key(history_key);
}
std::filesystem::path FakeTexts::media_path(const std::filesystem::path& dir,
                                            std::string_view media_name) {
  return core_texts().media_path(dir, media_name);
}

// The profile is ignored, so the answer comes from the chats member even when the profile's store
// holds others.
base::Result<std::vector<std::string>, Error> FakeTexts::searchable_chats(Profile&) {
  // Logged before the error check, so a failing call is counted too.
  calls.push_back("searchable_chats");
  // The error is copied out and stays set, so later calls fail as well until the test clears it.
  if (chats_error) return base::fail(*chats_error);
  std::vector<std::string> searched;
  // Blocked chats are left out and the order is kept: with a, b and c listed and b blocked, the
  // answer is a, c.
  for (const ChatListEntry& chat : chats)
    if (chat.trust_state != messenger_store::kTrustBlocked) searched.push_back(chat.chat_id);
  return searched;
}

base::Result<void, Error> FakeTexts::open_chat_thread(Profile& profile, std::string_view chat_id,
                                                      std::string_view mailbox) {
  return core_texts().open_chat_thread(profile, chat_id, mailbox);
}

base::Result<bool, Error> FakeTexts::mark_read(Profile& profile, std::string_view chat_id) {
  return core_texts().mark_read(profile, chat_id);
}

base::Result<std::vector<HistoryMessage>, Error> FakeTexts::chat_messages(
    Profile& profile, const HistoryKey& history_key, std::string_view chat_id,
    const HistoryDecoding& decoding) {
  return core_texts().chat_messages(profile, history_key, chat_id, decoding);
}

base::Result<std::vector<HistoryMessage>, Error> FakeTexts::chat_messages_page(
    Profile& profile, const HistoryKey& history_key, std::string_view chat_id,
    std::optional<std::string_view> before, uint64_t limit, const HistoryDecoding& decoding) {
  return core_texts().chat_messages_page(profile, history_key, chat_id, before, limit, decoding);
}

base::Result<std::vector<HistoryMessage>, Error> FakeTexts::chat_messages_by_id(
    Profile& profile, const HistoryKey& history_key, std::string_view chat_id,
    std::span<const std::string> message_ids, const HistoryDecoding& decoding) {
  return core_texts().chat_messages_by_id(profile, history_key, chat_id, message_ids, decoding);
}

std::optional<std::string> FakeTexts::open_message_body(const HistoryKey& history_key,
                                                        base::ByteView sealed_body) {
  return core_texts().open_message_body(history_key, sealed_body);
}

}  // namespace messenger_app::face::testing
