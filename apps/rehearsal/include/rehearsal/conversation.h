// A conversation of the rehearsal: two clients that befriended each other, or a group of three
// whose owner befriended the other two and made the group. Each step of its traffic sends the
// next message when one is due (from its members in turn; every so often a small file), asks
// each member's worker for a mail sync once the last one has answered, and reads every member's
// message lists into the tally: which of its messages the relays accepted, which came in and how
// many times. Messages carry a tag of their own ("rh<conversation>-<n>") in their text or file
// name. A member of a pair whose text row failed or waits for the network does what a person does
// with it: presses Retry (the same message sent again under its id) once its own network is back,
// and deletes every second such row instead. One thread at a time.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/result.h"
#include "rehearsal/client.h"
#include "rehearsal/tally.h"

namespace rehearsal {

struct Traffic {
  std::chrono::milliseconds interval{10000};  // between two messages of the conversation
  unsigned file_every = 5;                    // every n-th message a file; 0: never
  std::filesystem::path files;                // where the files to send are written
};

// The first tag in `body` that no letter or digit comes right before ("rh3-17"), or empty.
std::string tag_in(std::string_view body);

class Conversation {
 public:
  // The first client's text becomes the second's contact request, which it accepts and
  // answers; the first then has the answer. With `decline_first`, the second declines the first
  // request, and the first's next text must come to it as a new request holding only that text.
  static base::Result<std::unique_ptr<Conversation>, std::string> pair(
      size_t id, Client& first, Client& second, std::chrono::steady_clock::time_point deadline,
      bool decline_first = false);
  // The owner befriends both others, makes the group of three, and both accept its invite.
  static base::Result<std::unique_ptr<Conversation>, std::string> group(
      size_t id, Client& owner, Client& second, Client& third,
      std::chrono::steady_clock::time_point deadline);

  // One step of the traffic at `now`; `sending` false during the drain.
  void step(Tally& tally, const Traffic& traffic, bool sending, Clock::time_point now);
  // The first send after `start`, this conversation's place in the interval.
  void begin(Clock::time_point start, const Traffic& traffic, size_t of);
  // At its next step, a text from the member at `client` (a person who writes while offline),
  // whether or not one is due; from any thread.
  void ask_to_write(size_t client) { asked_to_write_ = client; }
  bool has_member(size_t client) const;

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
    std::string failure;  // the code of the last failed send in its chat
  };
  // A failed or waiting text row of a pair, and what its sender does about it.
  struct FailedRow {
    std::string message_id;
    Clock::time_point seen{};
    unsigned retries = 0;
    bool delete_it = false;
    bool done = false;
  };
  Conversation(size_t id, std::vector<Member> members, std::string group_id)
      : id_(id), members_(std::move(members)), group_id_(std::move(group_id)) {}

  void send(Tally& tally, const Traffic& traffic, Clock::time_point now,
            std::optional<size_t> writer = std::nullopt);
  void sync(Member& member, Clock::time_point now);
  void read(Member& member, Tally& tally, Clock::time_point now);
  // What the sender of a group message holds of its copies to the other members, for the tally;
  // `held` is read from the sender at the first call of a look.
  void note_group_copies(Member& sender, Tally& tally, const std::string& tag,
                         const std::string& message_id,
                         std::optional<std::set<std::pair<std::string, std::string>>>& held,
                         Clock::time_point now);
  void act_on_failure(Member& member, Tally& tally, const std::string& tag,
                      const std::string& message_id, Clock::time_point now);
  void note(std::string line);

  size_t id_;
  std::vector<Member> members_;
  std::string group_id_;
  size_t sent_ = 0;
  Clock::time_point next_send_{};
  std::vector<std::string> notes_;                        // the first failures met, for the report
  std::map<size_t, std::pair<size_t, size_t>> unopened_;  // by client: missed, undecryptable
  std::map<std::string, FailedRow> failed_;               // by tag
  std::set<std::string> files_;                           // the tags sent as files
  size_t failures_met_ = 0;
  static constexpr size_t kNobody = SIZE_MAX;
  std::atomic<size_t> asked_to_write_{kNobody};
};

}  // namespace rehearsal
