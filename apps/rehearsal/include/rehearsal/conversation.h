// A conversation of the rehearsal: two clients that befriended each other, or a group of three
// whose owner befriended the other two and made the group. Each step of its traffic sends the
// next message when one is due (from its members in turn; every so often a small file), asks
// each member's worker for a mail sync once the last one has answered, and reads every member's
// message lists into the tally: which of its messages the relays accepted, which came in and how
// many times. Messages carry a tag of their own ("rh<conversation>-<n>") in their text or file
// name. One thread at a time.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "rehearsal/client.h"
#include "rehearsal/tally.h"

namespace rehearsal {

struct Traffic {
  std::chrono::milliseconds interval{10000};  // between two messages of the conversation
  unsigned file_every = 5;                     // every n-th message a file; 0: never
  std::filesystem::path files;                 // where the files to send are written
};

// The first tag in `body` that no letter or digit comes right before ("rh3-17"), or empty.
std::string tag_in(std::string_view body);

class Conversation {
 public:
  // The first client's text becomes the second's contact request, which it accepts and
  // answers; the first then has the answer.
  static base::Result<std::unique_ptr<Conversation>, std::string> pair(
      size_t id, Client& first, Client& second, std::chrono::steady_clock::time_point deadline);
  // The owner befriends both others, makes the group of three, and both accept its invite.
  static base::Result<std::unique_ptr<Conversation>, std::string> group(
      size_t id, Client& owner, Client& second, Client& third,
      std::chrono::steady_clock::time_point deadline);

  // One step of the traffic at `now`; `sending` false during the drain.
  void step(Tally& tally, const Traffic& traffic, bool sending, Clock::time_point now);
  // The first send after `start`, this conversation's place in the interval.
  void begin(Clock::time_point start, const Traffic& traffic, size_t of);

  size_t id() const { return id_; }
  bool is_group() const { return !group_id_.empty(); }
  const std::vector<std::string>& notes() const { return notes_; }
  // "client K: N group messages shown as ..." for each member whose group chat holds the rows of
  // messages it could not open (arrived too late for its chain, or undecryptable).
  std::vector<std::string> unopened() const;

 private:
  struct Member {
    Client* client = nullptr;
    std::string chat_id;  // where this member reads and writes the conversation
    bool syncing = false;
    bool group_syncing = false;
    Clock::time_point asked{};
  };
  Conversation(size_t id, std::vector<Member> members, std::string group_id)
      : id_(id), members_(std::move(members)), group_id_(std::move(group_id)) {}

  void send(Tally& tally, const Traffic& traffic, Clock::time_point now);
  void sync(Member& member, Clock::time_point now);
  void read(Member& member, Tally& tally, Clock::time_point now);
  void note(std::string line);

  size_t id_;
  std::vector<Member> members_;
  std::string group_id_;
  size_t sent_ = 0;
  Clock::time_point next_send_{};
  std::vector<std::string> notes_;  // the first failures met, for the report
  std::map<size_t, std::pair<size_t, size_t>> unopened_;  // by client: missed, undecryptable
};

}  // namespace rehearsal
