// The one-call sends of the core's families, over the family that posts what they settle to the
// worker and the session whose relays and rotation they ask: the core's own, or a test's family
// that records the posts in place of a worker over its session (testing/recording_session.h).
// Everything a send decides before the worker takes it is decided here, on the profile's store: the
// id, the mailbox, the relay, the contact's trust, whether the profile is still a member of the
// group. A one-to-one text's are defined with the core's texts (texts.cpp), a group's with its
// groups (groups.cpp). On the thread of the desktop's command.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "messenger_app/face/open_identity.h"
#include "messenger_app/face/session.h"
#include "messenger_app/worker/job.h"

namespace messenger_app::face {

// The refusal of every send of a device the account dropped (the devices family's Unlinked), so
// that nothing goes out as the account from it: each one-call send below asks it first, before
// a row, a journal entry, a staged file or a changed trust exists.
base::Result<void, Error> refuse_unlinked(Profile& profile);

// Texts::send and Texts::retry of the open identity, under its lock, posting through `posts` (its
// send_msg, retry_msg and record_refused_send).
base::Result<void, Error> send_text_through(Texts& posts, Session& session, OpenIdentity& open,
                                            std::string_view chat_id, std::string_view text);
base::Result<void, Error> retry_text_through(Texts& posts, Session& session, OpenIdentity& open,
                                             std::string_view chat_id, std::string_view message_id);
// Texts::delete_message, posting through `posts` (its delete_msg).
base::Result<Deletion, Error> delete_message_through(Texts& posts, OpenIdentity& open,
                                                     std::string_view message_id);

// Texts::send_staged_file and Texts::record_unstaged_file, posting through `posts` (its
// send_file and record_refused_file).
base::Result<void, Error> send_staged_file_through(Texts& posts, Session& session, Profile& profile,
                                                   const HistoryKey* history_key, Worker& worker,
                                                   const std::optional<OnionProxy>& onion_proxy,
                                                   std::string_view chat_id, OutgoingFile file,
                                                   bool retry);
void record_unstaged_file_through(Texts& posts, Profile& profile, const HistoryKey* history_key,
                                  Worker& worker, std::string_view chat_id,
                                  const FileDescription& shown, bool retry);
// Texts::resend_file, reading the row and the sealed copy and staging through `posts` and
// posting through it (its retry_msg and send_file).
base::Result<void, Error> resend_file_through(Texts& posts, Session& session, Profile& profile,
                                              const HistoryKey& history_key, Worker& worker,
                                              const std::optional<OnionProxy>& onion_proxy,
                                              const std::filesystem::path& media_dir,
                                              std::string_view chat_id,
                                              std::string_view message_id);
// Texts::send_voice, writing through `posts`' staging and posting through it (its send_file
// and record_refused_file).
base::Result<void, Error> send_voice_through(Texts& posts, Session& session, Profile& profile,
                                             const HistoryKey* history_key, Worker& worker,
                                             const std::optional<OnionProxy>& onion_proxy,
                                             std::string_view chat_id, base::ByteView recording,
                                             std::string_view extension,
                                             const std::optional<RelayAttachmentLimit>& known_limit,
                                             bool retry);

// Texts::sync_chat (a chat's id) and Texts::sync_account (none), posting through `posts` (its
// sync and sync_all).
base::Result<void, Error> sync_mail_through(Texts& posts, Session& session, Profile& profile,
                                            Worker& worker,
                                            const std::optional<OnionProxy>& onion_proxy,
                                            std::optional<std::string_view> chat_id);

// Texts::publish_mailbox, Texts::send_call and Texts::send_cover, posting through `posts` (its
// publish, call_send and cover_ping).
base::Result<void, Error> publish_mailbox_through(Texts& posts, Session& session, Profile& profile,
                                                  Worker& worker,
                                                  const std::optional<OnionProxy>& onion_proxy,
                                                  std::string_view mailbox);
base::Result<void, Error> send_call_through(Texts& posts, Session& session, Profile& profile,
                                            Worker& worker,
                                            const std::optional<OnionProxy>& onion_proxy,
                                            std::string_view chat_id, std::string_view payload);
base::Result<void, Error> send_cover_through(Texts& posts, Session& session, Profile& profile,
                                             Worker& worker,
                                             const std::optional<OnionProxy>& onion_proxy);
// Texts::publish_own_mailbox, Texts::resume_sends and Texts::note_network, posting through
// `posts` (its publish, resume_pending_sends and network_seen).
void publish_own_mailbox_through(Texts& posts, Session& session, Profile& profile, Worker& worker,
                                 const std::optional<OnionProxy>& onion_proxy,
                                 std::string_view mailbox);
void resume_sends_through(Texts& posts, Session& session, Profile& profile, Worker& worker,
                          const std::optional<OnionProxy>& onion_proxy);
void note_network_through(Texts& posts, Session& session, Profile& profile, Worker& worker,
                          const std::optional<OnionProxy>& onion_proxy, bool online);

// Devices::queue_job, posting through `posts` (its publish_device_list, md_register, md_sync).
base::Result<void, Error> queue_device_job_through(Devices& posts, Session& session,
                                                   Profile& profile, Worker& worker,
                                                   const std::optional<OnionProxy>& onion_proxy,
                                                   DeviceJob job);

// Groups::send (of the open identity, under its lock) and Groups::send_file, posting through
// `posts` (its group_send and group_send_file).
base::Result<void, Error> send_group_text_through(Groups& posts, Session& session,
                                                  OpenIdentity& open, std::string_view group_id,
                                                  std::string_view text);
base::Result<void, Error> send_group_file_through(Groups& posts, Session& session, Profile& profile,
                                                  Worker& worker,
                                                  const std::optional<OnionProxy>& onion_proxy,
                                                  std::string_view group_id, OutgoingFile file);

// Groups::send_mls of the open identity under its lock, posting through `posts` (its mls_send).
base::Result<void, Error> send_mls_text_through(Groups& posts, Session& session, OpenIdentity& open,
                                                std::string_view group_id, std::string_view text);

// Groups::rekey, Groups::distribute, Groups::create_mls and Groups::remove_mls_member, posting
// through `posts` (its group_rekey, group_distribute, mls_create and mls_remove).
base::Result<void, Error> rekey_group_through(Groups& posts, Session& session, Profile& profile,
                                              Worker& worker,
                                              const std::optional<OnionProxy>& onion_proxy,
                                              std::string_view group_id);
base::Result<void, Error> distribute_group_through(Groups& posts, Session& session,
                                                   Profile& profile, Worker& worker,
                                                   const std::optional<OnionProxy>& onion_proxy,
                                                   std::string_view group_id);
base::Result<void, Error> create_mls_through(Groups& posts, Session& session, Profile& profile,
                                             Worker& worker,
                                             const std::optional<OnionProxy>& onion_proxy,
                                             std::string_view name,
                                             std::span<const std::string> members);
base::Result<void, Error> remove_mls_member_through(Groups& posts, Session& session,
                                                    Profile& profile, Worker& worker,
                                                    const std::optional<OnionProxy>& onion_proxy,
                                                    std::string_view group_id,
                                                    std::string_view member_mailbox);

// The group sync job of the profile's own mailbox, refused as Groups::sync is; Groups::sync
// posts it through `posts` (its group_sync).
base::Result<runtime::jobs::GroupSync, Error> group_sync_job(Session& session, Profile& profile,
                                                             const RelayTarget& network);
base::Result<void, Error> sync_groups_through(Groups& posts, Session& session, Profile& profile,
                                              Worker& worker,
                                              const std::optional<OnionProxy>& onion_proxy);

// The relay a job for `mailbox` goes through: the one `network` names, else the first relay of
// the mailbox's swarm; refused (TextsError's Refused with the rotation's words, NoRelay) while
// an identity rotation waits for its recovery and without a relay. A send's also through no
// self-hosted relay whose invite needs renewal (StalePersonalInvite).
base::Result<RelayTarget, Error> job_relay(Session& session, Profile& profile,
                                           const RelayTarget& network, std::string_view mailbox);
// job_relay over `rotation` and `relays`, for a family that holds no session.
base::Result<RelayTarget, Error> job_relay_over(Rotation& rotation, Relays& relays,
                                                Profile& profile, const RelayTarget& network,
                                                std::string_view mailbox);
base::Result<RelayTarget, Error> send_target(Session& session, Profile& profile,
                                             const RelayTarget& network, std::string_view mailbox);
// job_relay of the own mailbox `mailbox`, but while the profile's network set-up names a
// registry, `network` itself in place of NoRelay: the worker fetches that registry's relay list
// before it takes any job, and the job goes to the swarm that list gives.
base::Result<RelayTarget, Error> own_job_relay(Session& session, Profile& profile,
                                               const RelayTarget& network,
                                               std::string_view mailbox);

}  // namespace messenger_app::face
