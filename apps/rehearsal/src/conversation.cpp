/*
 * Plays a conversation among two or three clients and reports to a `Tally` what became of each
 * message. `pair` and `group` first make the clients contacts over real requests and answers, and
 * `begin` sets the time of the first send. After that `step` is to be called again and again: it
 * sends when a message is due, then lets each running member take its events, ask for syncs and
 * read its chats. A tag such as "rh3-12" in the text or file name ties the rows seen at different
 * clients to one message. Failed texts in a pair are retried or deleted as a person might do.
 */
#include "rehearsal/conversation.h"

#include <cctype>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "messenger_app/group_traffic/group_receive.h"
#include "messenger_app/groups/group_state.h"
#include "messenger_store/chats.h"

namespace rehearsal {
namespace {

using namespace std::chrono_literals;
using app_lib::WorkerEvent;

// A sync that has not answered in this long is asked for again.
constexpr auto kSyncPatience = 60s;
// The first eight notes are kept and later ones dropped, so a long run of failures can't grow the
// list.
constexpr size_t kMostNotes = 8;
// A person looks at a failed row a little while before pressing Retry, and gives up after a few.
constexpr auto kRetryPause = 5s;
constexpr unsigned kMostRetries = 4;
constexpr size_t kDeleteEvery = 2;
// What a deletion answers for a message that no relay had taken.
constexpr std::string_view kDeletedNeverSent = "never-sent";

std::string failure(const std::string& who, std::string_view what, const std::string& why) {
  return who + ": " + std::string(what) + ": " + why;
}

// Asks for a mail sync and waits for its answer.
void synced(Client& client, Clock::time_point deadline) {
  // The answer itself is dropped, as callers look for the effect they need and ask again. A
  // refused request returns at once without waiting.
  if (client.sync_all()) client.wait_for("sync", "all", deadline);
}

// The thread of the contact request that came from `mailbox`, once one has.
std::vector<std::string> incoming(Client& client, const std::string& chat_id) {
  // Holds the bodies of the rows marked "in", in listing order. A chat that can't be read gives an
  // empty list, just like one with nothing received.
  std::vector<std::string> bodies;
  auto rows = client.messages(chat_id);
  if (!rows) return bodies;
  for (const auto& row : *rows)
    if (row.direction == "in") bodies.push_back(row.body);
  return bodies;
}

bool has_incoming(Client& client, const std::string& chat_id) {
  return !incoming(client, chat_id).empty();
}

// Sends `text` until a send event says a relay took it.
base::Result<void, std::string> sent_through(Client& client, const std::string& chat,
                                             const std::string& text, const std::string& who,
                                             Clock::time_point deadline) {
  // A refused call ends the attempt at once, while a failed send event leads to another round
  // after a second. Each round writes a new message with the same text; it does not retry the
  // failed row.
  for (;;) {
    if (auto sent = client.send_message(chat, text); !sent)
      return base::fail(failure(who, "send_message", sent.error()));
    auto event = client.wait_for("send", chat, deadline);
    if (!event) return base::fail(failure(who, text, "no send event"));
    if (event->ok) return base::ok();
    if (Clock::now() >= deadline) return base::fail(failure(who, text, event->detail));
    std::this_thread::sleep_for(1s);
  }
}

// The request from `first` at `second`, once one came.
base::Result<Request, std::string> request_at(Client& second, Client& first, const std::string& who,
                                              Clock::time_point deadline) {
  std::optional<Request> request;
  // Looks before it syncs, so a request already there is returned without a wait, even past the
  // deadline.
  while (!(request = second.request_from(first.mailbox()))) {
    if (Clock::now() >= deadline) return base::fail(failure(who, "request", "never came"));
    synced(second, deadline);
  }
  return *request;
}

// `second` declines `first`'s request, as the requests view does; `first`, not told, writes
// again, and that text alone must come to `second` as a new request.
base::Result<Request, std::string> declined_and_asked_again(Client& first, Client& second,
                                                            const std::string& first_chat,
                                                            const Request& declined,
                                                            Clock::time_point deadline) {
  const std::string who = second.name() + " declining " + first.name();
  if (auto done = second.decline_contact(declined.contact_id); !done)
    return base::fail(failure(who, "decline_contact", done.error()));
  // The old request must be gone before `first` writes again, or `request_at` would find that
  // thread and return it as the new one.
  while (second.request_from(first.mailbox())) {
    if (Clock::now() >= deadline) return base::fail(failure(who, "the request", "never went"));
    synced(second, deadline);
  }
  TRY(sent_through(first, first_chat, "hello again", who, deadline));
  auto again = TRY(request_at(second, first, who, deadline));
  const std::vector<std::string> shown = incoming(second, again.chat_id);
  // The whole list is compared, so the earlier "hello" coming back, a doubled text and an empty
  // thread all fail.
  if (shown != std::vector<std::string>{"hello again"})
    return base::fail(failure(who, "the new request",
                              "shows " + std::to_string(shown.size()) + " texts, not the new one"));
  return again;
}

// `first` writes to `second` by its mailbox; `second` takes the request and answers. The chat
// ids on both sides.
base::Result<std::pair<std::string, std::string>, std::string> befriend(Client& first,
                                                                        Client& second,
                                                                        Clock::time_point deadline,
                                                                        bool decline_first) {
  const std::string who = first.name() + " and " + second.name();
  auto opened = first.open_chat(second.name(), second.mailbox());
  if (!opened) return base::fail(failure(who, "open_chat", opened.error()));
  const std::string first_chat = *opened;
  TRY(sent_through(first, first_chat, "hello", who, deadline));
  auto request = TRY(request_at(second, first, who, deadline));
  // The new request replaces the declined one, because its contact id is accepted and its chat id
  // answered below.
  if (decline_first)
    request = TRY(declined_and_asked_again(first, second, first_chat, request, deadline));
  if (auto accepted = second.accept_contact(request.contact_id); !accepted)
    return base::fail(failure(who, "accept_contact", accepted.error()));
  TRY(sent_through(second, request.chat_id, "hello back", who, deadline));
  // Once the answer shows at `first`, texts have passed in both directions before any counted
  // traffic starts.
  while (!has_incoming(first, first_chat)) {
    if (Clock::now() >= deadline) return base::fail(failure(who, "answer", "never came"));
    synced(first, deadline);
  }
  return std::pair{first_chat, request.chat_id};
}

// False stands for a refused request as well as for no answer in time.
bool group_synced(Client& client, Clock::time_point deadline) {
  if (!client.group_sync()) return false;
  return client.wait_for("sync", "groups", deadline).has_value();
}

bool tag_char(char c) { return (c >= '0' && c <= '9') || c == '-'; }

}  // namespace

// Returns the first well-formed tag, or an empty text. "[rh3-12] message" and "rh3-12.txt" both
// give "rh3-12", while "rh3", "rh-5", "rh3-" and "rh3-1-2" are passed over.
std::string tag_in(std::string_view body) {
  for (size_t at = body.find("rh"); at != std::string_view::npos; at = body.find("rh", at + 1)) {
    // A letter or digit in front means that "rh" sits inside a longer word. The cast is needed
    // because `isalnum` is undefined for negative values.
    if (at > 0 && std::isalnum(static_cast<unsigned char>(body[at - 1]))) continue;
    size_t end = at + 2;
    while (end < body.size() && tag_char(body[end])) ++end;
    const std::string_view tag = body.substr(at, end - at);
    const size_t dash = tag.find('-');
    if (dash == 2 || dash == std::string_view::npos || dash + 1 == tag.size() ||
        tag.find('-', dash + 1) != std::string_view::npos)
      continue;
    return std::string(tag);
  }
  return {};
}

base::Result<std::unique_ptr<Conversation>, std::string> Conversation::pair(
    size_t id, Client& first, Client& second, Clock::time_point deadline, bool decline_first) {
  auto [first_chat, second_chat] = TRY(befriend(first, second, deadline, decline_first));
  return std::unique_ptr<Conversation>(new Conversation(
      id, {{.client = &first, .chat_id = first_chat}, {.client = &second, .chat_id = second_chat}},
      ""));
}

// The owner befriends both others, since `create_group` is given the ids of its chats with them;
// the second and third are not introduced to each other here. All three then share the one chat id
// derived from the group id, unlike a pair, where each side has its own.
base::Result<std::unique_ptr<Conversation>, std::string> Conversation::group(
    size_t id, Client& owner, Client& second, Client& third, Clock::time_point deadline) {
  auto with_second = TRY(befriend(owner, second, deadline, false));
  auto with_third = TRY(befriend(owner, third, deadline, false));
  const std::string who = "group of " + owner.name();
  auto created = owner.create_group("rehearsal " + std::to_string(id),
                                    with_second.first + ", " + with_third.first);
  if (!created) return base::fail(failure(who, "create_group", created.error()));
  const std::string group_id = *created;
  const std::string chat = messenger_app::groups::group_chat_id(group_id);
  // The rekey's answer is a "sync" event for the group's chat, and it is awaited before the
  // members look for their invites.
  if (!owner.wait_for("sync", chat, deadline))
    return base::fail(failure(who, "the group's rekey", "no answer"));
  for (Client* member : {&second, &third}) {
    for (;;) {
      if (member->group_invites() > 0) break;
      if (Clock::now() >= deadline)
        return base::fail(failure(member->name(), "invite", "never came"));
      group_synced(*member, deadline);
    }
    if (auto accepted = member->accept_group_invite(group_id); !accepted)
      return base::fail(failure(member->name(), "accept_group_invite", accepted.error()));
    if (!member->wait_for("sync", chat, deadline))
      return base::fail(failure(member->name(), "its chain to the group", "no answer"));
  }
  // A last sync for the owner after both have joined. Its result is not checked, so a lost answer
  // does not fail the setup.
  group_synced(owner, deadline);
  return std::unique_ptr<Conversation>(new Conversation(id,
                                                        {{.client = &owner, .chat_id = chat},
                                                         {.client = &second, .chat_id = chat},
                                                         {.client = &third, .chat_id = chat}},
                                                        group_id));
}

// Spreads the first sends over one interval: with 60 s and four conversations, id 0 starts at once
// and id 1 after 15 s. The `max` keeps a count of zero from dividing by zero.
void Conversation::begin(Clock::time_point start, const Traffic& traffic, size_t of) {
  next_send_ = start + traffic.interval * id_ / std::max<size_t>(of, 1);
}

void Conversation::note(std::string line) {
  if (notes_.size() < kMostNotes) notes_.push_back(std::move(line));
}

bool Conversation::has_member(size_t client) const {
  return std::ranges::any_of(
      members_, [&](const Member& member) { return member.client->index() == client; });
}

void Conversation::send(Tally& tally, const Traffic& traffic, Clock::time_point now,
                        std::optional<size_t> writer) {
  // Counted up first, because the number serves as turn and tag alike. In a pair message 1 goes to
  // `members_[1]` and message 2 to `members_[0]`, unless `writer` names a member.
  ++sent_;
  Member* chosen = &members_[sent_ % members_.size()];
  for (Member& member : members_)
    if (writer && member.client->index() == *writer) chosen = &member;
  // A member whose program is not running writes nothing: another one does, if any is up.
  for (size_t turn = 0; !chosen->client->up() && turn < members_.size(); ++turn)
    chosen = &members_[(sent_ + turn) % members_.size()];
  if (!chosen->client->up()) {
    // Nobody is up, so the number is given back and no tag is skipped. `next_send_` stays too,
    // which makes the message due again at the next step.
    --sent_;
    return;
  }
  Member& from = *chosen;
  const std::string tag = "rh" + std::to_string(id_) + "-" + std::to_string(sent_);
  std::vector<size_t> recipients;
  for (const Member& member : members_)
    if (&member != &from) recipients.push_back(member.client->index());
  // Zero turns files off; with 5, messages 5, 10 and 15 are files.
  const bool file = traffic.file_every > 0 && sent_ % traffic.file_every == 0;
  base::Result<void, std::string> sent = base::ok();
  if (file) {
    const auto path = traffic.files / (tag + ".txt");
    {
      // The block ends the stream's life, so the file is written out and closed before the send
      // reads it.
      std::ofstream out(path, std::ios::binary);
      // Between 40 and 99 lines: message 65 gets 45.
      for (size_t i = 0; i < 40 + sent_ % 60; ++i)
        out << tag << " line " << i << " of a small file\n";
    }
    files_.insert(tag);
    // Entered before the send, so a message whose send is refused is in the tally too.
    tally.sent(tag, from.client->index(), recipients, Clock::now());
    tally.file(tag);
    // A privacy room uploads no attachment: the send must end in a "Failed" row.
    if (from.client->onion()) tally.refused_by_design(tag);
    sent = is_group() ? from.client->group_send_file(group_id_, path.string())
                      : from.client->send_file(from.chat_id, path.string());
  } else {
    const std::string text = "[" + tag + "] message " + std::to_string(sent_) + " of " +
                             from.client->name() + " in conversation " + std::to_string(id_);
    tally.sent(tag, from.client->index(), recipients, Clock::now());
    sent = is_group() ? from.client->group_send(group_id_, text)
                      : from.client->send_message(from.chat_id, text);
  }
  if (!sent) note(from.client->name() + " " + tag + " refused: " + sent.error());
  // Counting from the due time avoids drift, and `now` keeps missed sends from piling up. With a
  // 10 s interval and a message due at 100 s, sending at 103 s gives 110 s next, while sending at
  // 150 s gives 150 s. A message asked for ahead of time pushes the schedule back by an interval
  // as well.
  next_send_ = std::max(next_send_ + traffic.interval, now);
}

void Conversation::sync(Member& member, Clock::time_point now) {
  // Events come first, so an answered sync clears its flag and can be asked for again in this same
  // call.
  for (const WorkerEvent& event : member.client->take_events()) {
    if (event.kind == "sync" && event.chat_id == "all") member.syncing = false;
    if (event.kind == "sync" && event.chat_id == "groups") member.group_syncing = false;
    // Kept for `read`, which falls back on it for a failed row that carries no reason.
    if (event.kind == "send" && !event.ok && event.chat_id == member.chat_id && !event.code.empty())
      member.failure = event.code;
    if (!event.ok && (event.kind == "send" || event.kind == "sync"))
      note(member.client->name() + " " + event.kind + " " + event.chat_id + ": " + event.detail +
           " " + event.code);
  }
  // Both kinds of sync share the one `asked` time, so the patience runs from the latest request of
  // either and then clears both flags.
  if (now - member.asked > kSyncPatience) member.syncing = member.group_syncing = false;
  if (!member.syncing && member.client->sync_all()) {
    member.syncing = true;
    member.asked = now;
  }
  if (is_group() && !member.group_syncing && member.client->group_sync()) {
    member.group_syncing = true;
    member.asked = now;
  }
}

void Conversation::read(Member& member, Tally& tally, Clock::time_point now) {
  // Starts with the conversation's own chat, which is read even if the list can't be had. The
  // client's other chats follow, so a copy that lands elsewhere is counted too.
  std::set<std::string> chats = {member.chat_id};
  for (std::string& chat : member.client->chat_ids()) chats.insert(std::move(chat));
  std::map<std::string, size_t> incoming;
  size_t missed = 0, undecryptable = 0;
  std::optional<std::set<std::pair<std::string, std::string>>> held;  // read once, when needed
  for (const std::string& chat : chats) {
    auto rows = member.client->messages(chat);
    if (!rows) continue;
    for (const auto& row : *rows) {
      // These placeholder bodies are compared whole and counted ahead of the tag check, which
      // would skip them.
      missed += row.body == messenger_app::groups::kMissedGroupMessage ? 1 : 0;
      undecryptable += row.body == messenger_app::groups::kUndecryptableGroupMessage ? 1 : 0;
      const std::string tag = tag_in(row.body);
      if (tag.empty()) continue;
      if (row.direction == "in") {
        // Copies add up over all chats of the client, so a message shown twice is reported as 2.
        ++incoming[tag];
        continue;
      }
      const bool failed = row.status == messenger_store::kStatusFailed;
      const bool stuck = failed || row.status == messenger_store::kStatusWaitingForNetwork;
      std::string reason = row.reason.value_or("");
      if (failed && reason.empty()) reason = member.failure;
      tally.sender_row(tag, row.status, now, reason);
      if (is_group() && chat == member.chat_id)
        note_group_copies(member, tally, tag, row.message_id, held, now);
      // Texts only: a file's row, also one refused before it held the file, is left as it is.
      if (stuck && !is_group() && !files_.contains(tag) && chat == member.chat_id)
        act_on_failure(member, tally, tag, row.message_id, now);
    }
  }
  for (const auto& [tag, copies] : incoming) tally.seen(tag, member.client->index(), copies, now);
  // Left alone when both counts are zero, so the last figures other than zero stay on record.
  if (missed + undecryptable > 0) unopened_[member.client->index()] = {missed, undecryptable};
}

void Conversation::note_group_copies(
    Member& sender, Tally& tally, const std::string& tag, const std::string& message_id,
    std::optional<std::set<std::pair<std::string, std::string>>>& held, Clock::time_point now) {
  // Read at the first group row that needs it and reused for the other rows of the same `read`,
  // which saves taking the client's lock for each.
  if (!held) held = sender.client->held_group_copies(group_id_);
  for (const Member& member : members_) {
    if (&member == &sender) continue;
    const bool kept = held->contains({message_id, member.client->mailbox()});
    tally.group_copy(tag, member.client->index(), kept, now);
  }
}

void Conversation::act_on_failure(Member& member, Tally& tally, const std::string& tag,
                                  const std::string& message_id, Clock::time_point now) {
  FailedRow& row = failed_[tag];
  // An empty id marks an entry that the lookup has just created. The choice between retry and
  // deletion is made here once and then stays with the message.
  if (row.message_id.empty()) {
    row.message_id = message_id;
    row.seen = now;
    // The conversation's first failure is retried, the second deleted, the third retried, and so
    // on.
    row.delete_it = ++failures_met_ % kDeleteEvery == 0;
  }
  // While the network is cut `seen` stands still, so a row that has already waited long enough is
  // acted on as soon as the cut ends.
  if (row.done || member.client->network_cut() || now - row.seen < kRetryPause) return;
  // The pause restarts before the attempt, so a refused deletion or retry waits another 5 s as
  // well.
  row.seen = now;
  if (row.delete_it) {
    auto removed = member.client->delete_message(message_id);
    if (!removed) {
      // An attempt may be carrying it: the person tries again a little later.
      note(member.client->name() + " " + tag + " not deleted: " + removed.error());
      return;
    }
    // Only a message that no relay took is gone for everyone; after any other answer the
    // recipients may still get it, so the tally records that apart.
    if (*removed == kDeletedNeverSent) {
      tally.deleted(tag);
    } else {
      tally.deleted_on_this_device(tag);
    }
    row.done = true;
    return;
  }
  if (row.retries >= kMostRetries) {
    row.done = true;
    return;
  }
  // Counted before the call, so refused retries use up the four as well. A row first seen at 0 s
  // is retried at 5, 10, 15 and 20 s at the earliest, then left as it is.
  ++row.retries;
  if (auto sent = member.client->retry_message(member.chat_id, message_id); !sent) {
    note(member.client->name() + " " + tag + " retry refused: " + sent.error());
    return;
  }
  tally.retried(tag);
}

std::vector<std::string> Conversation::unopened() const {
  std::vector<std::string> out;
  for (const auto& [client, counts] : unopened_)
    out.push_back("client " + std::to_string(client) + ": " + std::to_string(counts.first) +
                  " shown as \"" + std::string(messenger_app::groups::kMissedGroupMessage) +
                  "\", " + std::to_string(counts.second) + " as \"" +
                  std::string(messenger_app::groups::kUndecryptableGroupMessage) + "\"");
  return out;
}

void Conversation::step(Tally& tally, const Traffic& traffic, bool sending, Clock::time_point now) {
  // The exchange takes the ask away even when `sending` is false, so it is dropped then and not
  // saved for later.
  if (const size_t writer = asked_to_write_.exchange(kNobody); sending && writer != kNobody) {
    // With `file_every` at zero the message asked for is a text, whatever its number.
    send(tally, {.interval = traffic.interval, .file_every = 0, .files = traffic.files}, now,
         writer);
  } else if (sending && now >= next_send_) {
    send(tally, traffic, now);
  }
  // Goes on when sending has stopped, so messages still under way can arrive and be counted.
  for (Member& member : members_) {
    if (!member.client->up()) {
      // A program killed answers none of the syncs it was asked for: started again, it is asked
      // afresh at once rather than after the patience for a lost answer.
      member.syncing = member.group_syncing = false;
      continue;
    }
    sync(member, now);
    // The clock is read anew because `sync` may have taken a while since `now`.
    read(member, tally, Clock::now());
  }
}

}  // namespace rehearsal
