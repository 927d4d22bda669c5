// The outbox: an append-only journal ("outbox.journal" in the profile directory) of what
// happened to each outgoing letter, one JSON event per line, each line flushed to stable storage
// before memory changes (or, for a batch, the batch's lines flushed together), and replayed whole
// on every open. An Outbox value is used by one thread
// at a time; it takes no lock and holds no file open between operations.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core_protocol/types/delivery_state.h"
#include "messenger_outbox/cid.h"
#include "messenger_outbox/event.h"
#include "messenger_outbox/outbox_error.h"

namespace messenger_outbox {

inline constexpr std::string_view kJournalName = "outbox.journal";

// The state of one letter.
struct Entry {
  std::string cid;
  std::string conversation_id;
  std::vector<std::string> relays;  // distinct relays that stored it, in order of first report
  bool recipient_acked = false;
  bool read = false;
  DeliveryState state = DeliveryState::Queued;

  bool operator==(const Entry&) const = default;
};

class Outbox {
 public:
  // Creates the profile directory if missing and replays its journal. A last line cut short by
  // a crash in mid-append (no line feed) is dropped and cut from the file; any other bad line
  // fails the open. A quorum of 0 is taken as 1.
  static Result<Outbox> open(const std::filesystem::path& profile_dir, uint64_t quorum);

  // The letter's entry; a letter already enqueued is returned as it stands, writing nothing.
  Result<Entry> enqueue(MessageInput letter);
  // A move allowed by the transition table; a refused move writes nothing.
  Result<void> transition(std::string_view cid, DeliveryState to);
  // Lists the relay once; moves a letter in Sending to AcceptedByRelay.
  Result<void> record_relay_receipt(std::string_view cid, std::string_view relay);
  // Moves a letter in Quorum to Delivered, or lets a later move to Quorum end there.
  Result<void> record_recipient_ack(std::string_view cid);

  std::optional<Entry> get(std::string_view cid) const;
  // The ids of letters not in Read, Failed, Cancelled or Expired, in enqueue order.
  std::vector<std::string> pending() const;

  // Between these two, events are applied as they come but held back, then written with one
  // flush: the events of one finished send become durable together. A batch that is never
  // committed is lost, as it would be in a crash before its flush; its letters then stand in
  // memory only.
  void begin_batch();
  Result<void> commit_batch();

  // Whether the journal on disk is still the one this value last replayed or wrote: the same
  // file at the same length (no file when it had none). False once another writer appended to
  // it or it was removed or replaced; such a value must be opened again.
  bool current() const;

  uint64_t quorum() const { return quorum_; }
  const std::filesystem::path& journal_path() const { return journal_path_; }

 private:
  Outbox(std::filesystem::path dir, uint64_t quorum);

  // Writes one event line durably (or holds it for the open batch); memory is not touched.
  Result<void> append(const Event& event);
  // Appends whole lines with one flush.
  Result<void> write_lines(std::string_view lines);
  // Changes memory; an untrusted Transition is checked against the table first.
  Result<void> apply(const Event& event, bool trusted);
  Result<void> check(const Entry& entry, DeliveryState to) const;
  Result<void> replay();
  Entry* find(std::string_view cid);

  std::filesystem::path dir_;
  std::filesystem::path journal_path_;
  uint64_t quorum_;
  std::vector<std::string> order_;
  std::map<std::string, Entry, std::less<>> entries_;
  std::optional<std::string> batch_;  // the held lines while a batch is open
  // The journal file as last read or written: device, inode and length.
  struct Stamp {
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t size = 0;
    bool operator==(const Stamp&) const = default;
  };
  std::optional<Stamp> stamp_;
};

}  // namespace messenger_outbox
