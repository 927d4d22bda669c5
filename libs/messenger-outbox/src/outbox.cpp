#include "messenger_outbox/outbox.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "base/file_io.h"

namespace messenger_outbox {
namespace {

using core_protocol::types::DeliveryState;
using S = DeliveryState;

OutboxError os_error(int err) { return OutboxError::io(std::generic_category().message(err)); }

// The journal's error for a failed call of the file layer.
Result<void> journal_io(base::IoResult<void> done) {
  if (!done) return base::fail(OutboxError::io(base::display(done.error())));
  return base::ok();
}

Result<std::string> read_all(const std::filesystem::path& path) {
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return base::fail(os_error(errno));
  std::string content;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::fail(os_error(errno));
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
  }
  return content;
}

// Cuts the file to `size` bytes and makes the cut durable.
Result<void> truncate_to(const std::filesystem::path& path, size_t size) {
  base::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
  if (fd.get() < 0) return base::fail(os_error(errno));
  if (::ftruncate(fd.get(), static_cast<off_t>(size)) != 0) return base::fail(os_error(errno));
  if (::fsync(fd.get()) != 0) return base::fail(os_error(errno));
  return journal_io(fd.close());
}

template <class Stamp>
Stamp stamp_of(const struct stat& st) {
  return {uint64_t(st.st_dev), uint64_t(st.st_ino), uint64_t(st.st_size)};
}

bool is_final(DeliveryState s) {
  return s == S::Read || s == S::Failed || s == S::Cancelled || s == S::Expired;
}

bool is_blank(std::string_view line) {
  return std::all_of(line.begin(), line.end(), [](char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
  });
}

const std::string& cid_of(const Event& event) {
  return std::visit([](const auto& record) -> const std::string& { return record.cid; }, event);
}

}  // namespace

Outbox::Outbox(std::filesystem::path dir, uint64_t quorum)
    : dir_(std::move(dir)), journal_path_(dir_ / kJournalName), quorum_(quorum ? quorum : 1) {}

Result<Outbox> Outbox::open(const std::filesystem::path& profile_dir, uint64_t quorum) {
  std::error_code ec;
  std::filesystem::create_directories(profile_dir, ec);
  if (ec) return base::fail(OutboxError::io(ec.message()));
  Outbox outbox(profile_dir, quorum);
  struct stat st {};
  if (::stat(outbox.journal_path_.c_str(), &st) != 0) return outbox;
  TRY(outbox.replay());
  if (::stat(outbox.journal_path_.c_str(), &st) == 0) outbox.stamp_ = stamp_of<Stamp>(st);
  return outbox;
}

bool Outbox::current() const {
  struct stat st {};
  if (::stat(journal_path_.c_str(), &st) != 0) return !stamp_ && errno == ENOENT;
  return stamp_ && *stamp_ == stamp_of<Stamp>(st);
}

Result<void> Outbox::replay() {
  std::string content = TRY(read_all(journal_path_));
  // Every line is written whole with its line feed, so text after the last one is the remains
  // of an append cut short by a crash: it was never applied, and it would spoil the next line.
  size_t complete = content.rfind('\n');
  complete = complete == std::string::npos ? 0 : complete + 1;
  if (complete < content.size()) {
    TRY(truncate_to(journal_path_, complete));
    content.resize(complete);
  }
  std::string_view rest = content;
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    if (is_blank(line)) continue;
    auto event = decode_event(line);
    if (!event) {
      return base::fail(
          OutboxError::io("corrupt journal line: " + wire_json::display(event.error())));
    }
    TRY(apply(*event, true));
  }
  return base::ok();
}

Result<void> Outbox::append(const Event& event) {
  std::string line = encode_event(event);
  line += '\n';
  if (batch_) {
    batch_->append(line);
    return base::ok();
  }
  return write_lines(line);
}

Result<void> Outbox::write_lines(std::string_view lines) {
  // Owner-only: the journal lists the blinded ids of every conversation and relay.
  base::UniqueFd fd(::open(journal_path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  if (fd.get() < 0) return base::fail(os_error(errno));
  stamp_.reset();
  TRY(journal_io(base::write_all(fd.get(), base::as_bytes(lines))));
  if (::fsync(fd.get()) != 0) return base::fail(os_error(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0) stamp_ = stamp_of<Stamp>(st);
  return journal_io(fd.close());
}

void Outbox::begin_batch() { batch_.emplace(); }

Result<void> Outbox::commit_batch() {
  std::optional<std::string> lines = std::exchange(batch_, std::nullopt);
  if (!lines || lines->empty()) return base::ok();
  return write_lines(*lines);
}

Entry* Outbox::find(std::string_view cid) {
  auto it = entries_.find(cid);
  return it == entries_.end() ? nullptr : &it->second;
}

std::optional<Entry> Outbox::get(std::string_view cid) const {
  auto it = entries_.find(cid);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> Outbox::pending() const {
  std::vector<std::string> out;
  for (const auto& cid : order_) {
    if (!is_final(entries_.find(cid)->second.state)) out.push_back(cid);
  }
  return out;
}

Result<void> Outbox::check(const Entry& entry, DeliveryState to) const {
  S from = entry.state;
  auto illegal = base::fail(OutboxError::illegal(from, to));
  auto retry_fail_expire = [&] { return to == S::Retrying || to == S::Failed || to == S::Expired; };
  switch (from) {
    case S::Read:
    case S::Failed:
    case S::Cancelled:
    case S::Expired:
      return base::fail(OutboxError::terminal(from, to));
    case S::Draft:
    case S::AcceptedByDevice:
      return illegal;
    case S::Queued:
      if (to == S::Encrypting || retry_fail_expire()) return base::ok();
      return illegal;
    case S::Encrypting:
      if (to == S::Sending || retry_fail_expire()) return base::ok();
      return illegal;
    case S::Sending:
      if (to == S::AcceptedByRelay || retry_fail_expire()) return base::ok();
      return illegal;
    case S::AcceptedByRelay:
      if (to == S::AcceptedByRelay) {
        if (entry.relays.empty()) return illegal;
        return base::ok();
      }
      if (to == S::Quorum) {
        if (entry.relays.size() < quorum_)
          return base::fail(OutboxError::quorum_not_reached(entry.relays.size(), quorum_));
        return base::ok();
      }
      if (retry_fail_expire()) return base::ok();
      return illegal;
    case S::Quorum:
      if (to == S::Delivered) {
        if (!entry.recipient_acked) return base::fail(OutboxError::missing_evidence(S::Delivered));
        return base::ok();
      }
      if (retry_fail_expire()) return base::ok();
      return illegal;
    case S::Delivered:
      if (to == S::Read) {
        if (!entry.read) return base::fail(OutboxError::missing_evidence(S::Read));
        return base::ok();
      }
      return illegal;
    case S::Retrying:
      if (to == S::Sending) return base::ok();
      return illegal;
  }
  return illegal;
}

Result<void> Outbox::apply(const Event& event, bool trusted) {
  if (const auto* enqueued = std::get_if<Enqueued>(&event)) {
    if (entries_.contains(enqueued->cid)) return base::ok();
    entries_.emplace(enqueued->cid, Entry{enqueued->cid, enqueued->conversation_id});
    order_.push_back(enqueued->cid);
    return base::ok();
  }
  Entry* entry = find(cid_of(event));
  if (!entry) return base::fail(OutboxError::cid_not_found());
  if (const auto* move = std::get_if<Transition>(&event)) {
    if (!trusted) TRY(check(*entry, move->to));
    entry->state = move->to;
    if (entry->state == S::Quorum && entry->recipient_acked) entry->state = S::Delivered;
  } else if (const auto* receipt = std::get_if<RelayReceipt>(&event)) {
    auto& relays = entry->relays;
    if (std::find(relays.begin(), relays.end(), receipt->relay) == relays.end())
      relays.push_back(receipt->relay);
    if (entry->state == S::Sending) entry->state = S::AcceptedByRelay;
  } else if (std::holds_alternative<RecipientAck>(event)) {
    entry->recipient_acked = true;
    if (entry->state == S::Quorum) entry->state = S::Delivered;
  } else if (std::holds_alternative<ReadReceipt>(event)) {
    entry->read = true;
  }
  return base::ok();
}

Result<Entry> Outbox::enqueue(MessageInput letter) {
  std::string cid = compute_cid(letter);
  if (const Entry* existing = find(cid)) return *existing;
  std::error_code ec;
  bool existed = std::filesystem::exists(journal_path_, ec);
  Event event = Enqueued{cid, std::move(letter.conversation_id)};
  TRY(append(event));
  // Best effort: makes a new journal's directory entry durable; a failure is ignored.
  if (!existed) (void)base::sync_directory(dir_);
  TRY(apply(event, false));
  return *find(cid);
}

Result<void> Outbox::transition(std::string_view cid, DeliveryState to) {
  Entry* entry = find(cid);
  if (!entry) return base::fail(OutboxError::cid_not_found());
  TRY(check(*entry, to));
  Event event = Transition{std::string(cid), to};
  TRY(append(event));
  return apply(event, true);
}

Result<void> Outbox::record_relay_receipt(std::string_view cid, std::string_view relay) {
  if (!find(cid)) return base::fail(OutboxError::cid_not_found());
  Event event = RelayReceipt{std::string(cid), std::string(relay)};
  TRY(append(event));
  return apply(event, true);
}

Result<void> Outbox::record_recipient_ack(std::string_view cid) {
  if (!find(cid)) return base::fail(OutboxError::cid_not_found());
  Event event = RecipientAck{std::string(cid)};
  TRY(append(event));
  return apply(event, true);
}

}  // namespace messenger_outbox
