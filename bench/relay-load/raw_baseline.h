// The raw baseline of the relay load driver: rows like the relay's, written and read straight
// through SQLCipher with the relay's schema and durability, none of its checks. Each call uses
// its own connections; any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "sqlite/connection.h"

namespace relay_load::raw {

constexpr size_t kBatchRows = 256;
extern const std::string kDiskKey;

struct File {
  std::string path;
  std::optional<std::string> key;
};

// Creates the relay's schema (with the relay's pragmas) in `file`, then answers a plain
// connection to it with the same key, synchronous FULL and secure delete.
std::optional<sqlite::Connection> open(const File& file);

// The logical size of a store file as the relay's size cap reads it (page count × page size),
// with what its log holds; 0 when it cannot be read.
uint64_t logical_bytes(const File& file);

// Rows per second of one writer committing `rows_per_commit` rows at a time, with a full
// checkpoint after every commit when `checkpoint`; `cpu_per_row`, when given, receives the
// writing thread's CPU seconds per row. The rows are made on a thread beside the writer.
double writer_rate(sqlite::Connection& db, size_t rows_per_commit, bool checkpoint,
                   std::chrono::seconds length, double* cpu_per_row = nullptr);

// Queries per second of `threads` readers, each on its own connection, running the poll's query
// for 10 envelopes of a mailbox and reading every row.
double reader_rate(const File& file, unsigned threads, std::chrono::seconds length);

}  // namespace relay_load::raw
