// POSIX file descriptors owned by a value, the I/O error of the file layers (an error code
// with an optional fixed text), whole-buffer reads and writes that retry interrupted calls, and
// the directory fsync that makes a new entry durable. Values; one owner at a time, any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "base/bytes.h"
#include "base/result.h"

namespace base {

struct IoError {
  std::error_code code;
  std::string message;  // empty: the code's own text

  // The error of the failed call that set errno.
  static IoError last();
  static IoError of(std::errc code, std::string message = {}) {
    return {std::make_error_code(code), std::move(message)};
  }
};

// The fixed text when there is one, else the code's message.
std::string display(const IoError& error);

template <class T>
using IoResult = Result<T, IoError>;

// Closes the descriptor when dropped; -1 holds nothing.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void reset();
  // Closes now and answers what close(2) said, which can carry a failed write-back of what was
  // written; holds nothing afterwards, whatever the answer.
  IoResult<void> close();

 private:
  int fd_ = -1;
};

// Writes every byte; a write that accepts none fails with "failed to write whole buffer".
IoResult<void> write_all(int fd, ByteView data);

// Reads until the end of the file, but never more than `limit` bytes.
IoResult<Bytes> read_up_to(int fd, uint64_t limit);

// The whole file at `path` when it holds at most `limit` bytes; a larger one fails with
// "file too large".
IoResult<Bytes> read_file(const std::string& path, uint64_t limit);

// fsyncs the directory `dir` (the current one when empty), so that an entry just created,
// renamed or removed in it survives a crash. The error carries the errno of open(2) or fsync(2).
IoResult<void> sync_directory(const std::filesystem::path& dir);

}  // namespace base
