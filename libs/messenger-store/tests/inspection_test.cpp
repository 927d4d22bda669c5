// Reading a profile file back before it is opened for writing: read whole up to a size, past it
// by the pages every statement starts from and those the newest writes went to; damage found
// either way leaves the file, its log and its directory as they were.
#include "messenger_store/inspection.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "messenger_store/chats.h"
#include "messenger_store/kv.h"
#include "support.h"

namespace messenger_store {
namespace {

using store_test::key_of;
using store_test::kKeyFill;
using store_test::open_store;
using store_test::TempDir;
using base::testing::flip_byte;

std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A closed profile holding messages and blobs, the last write a blob long enough to take pages
// of its own at the end of the file; and the same profile as a crash leaves it, its last
// commits only in its log.
void write_profile(const std::filesystem::path& path,
                   const std::optional<std::filesystem::path>& crash_copy = std::nullopt) {
  auto db = open_store(path);
  MUST(put_chat_thread(db, "chat", "chat", "Verified"));
  auto tx = MUST(db.immediate_tx());
  for (int i = 0; i < 200; ++i)
    MUST(put_chat_message(db, {.message_id = "m" + std::to_string(i),
                               .chat_id = "chat",
                               .direction = i % 2 ? "in" : "out",
                               .status = "Fetched",
                               .body = base::Bytes(120, uint8_t(i))}));
  MUST(tx.commit());
  for (int i = 0; i < 40; ++i)
    MUST(put_blob(db, "filler-" + std::to_string(i), base::Bytes(3000, uint8_t(i))));
  if (!crash_copy) return;
  for (std::string_view suffix : {"", "-wal"}) {
    std::filesystem::path from = path, to = *crash_copy;
    from += suffix;
    to += suffix;
    std::filesystem::copy_file(from, to);
  }
}

TEST(StoreInspection, DamageIsFoundBeforeAnyWriteAndNoSideFileIsLeft) {
  TempDir root;
  // A directory whose name SQLite would read as a query or an escape in a "file:" name.
  const auto dir = root.path() / "профиль 50%?x=1#top";
  std::filesystem::create_directories(dir);
  const auto closed = dir / "closed.db";
  const auto crashed = dir / "crashed.db";
  write_profile(closed, crashed);
  ASSERT_FALSE(std::filesystem::exists(dir / "closed.db-wal"));
  ASSERT_GT(std::filesystem::file_size(dir / "crashed.db-wal"), 0u);

  constexpr uint64_t kBounded = 0;  // every file is past the size read whole
  const uint64_t whole = kWholeCheckBytes;
  using Damage = std::function<void(const std::filesystem::path& db)>;
  auto at = [](std::function<uint64_t(uint64_t size)> where) -> Damage {
    return [where](const std::filesystem::path& db) {
      flip_byte(db, where(std::filesystem::file_size(db)));
    };
  };
  auto in_log = [](const std::filesystem::path& db) {
    std::filesystem::path log = db;
    log += "-wal";
    const uint64_t frame = 24 + 1024, frames = (std::filesystem::file_size(log) - 32) / frame;
    flip_byte(log, 32 + frames / 2 * frame + 24 + 500);
  };
  const Damage none = [](const std::filesystem::path&) {};
  struct Case {
    const char* what;
    const std::filesystem::path* from;
    uint64_t whole_check_bytes;
    Damage damage;
    std::optional<StoreError::Kind> refused;
    uint8_t key = kKeyFill;
  } cases[] = {
      {"sound, read whole", &closed, whole, none, std::nullopt},
      {"sound, read by its ends", &closed, kBounded, none, std::nullopt},
      {"sound with a log, read by its ends", &crashed, kBounded, none, std::nullopt},
      {"a middle page, read whole", &closed, whole, at([](auto size) { return size / 2; }),
       StoreError::Kind::Damaged},
      {"the newest page, read whole", &closed, whole, at([](auto size) { return size - 100; }),
       StoreError::Kind::Damaged},
      {"the newest page, read by its ends", &closed, kBounded,
       at([](auto size) { return size - 100; }), StoreError::Kind::Damaged},
      {"the first page, read by its ends", &closed, kBounded, at([](auto) { return 100; }),
       StoreError::Kind::WrongKeyOrCorrupt},
      {"cut short, read by its ends", &closed, kBounded,
       [](const std::filesystem::path& db) {
         std::filesystem::resize_file(db, std::filesystem::file_size(db) - 4096);
       },
       StoreError::Kind::Damaged},
      {"a frame of the log, read by its ends", &crashed, kBounded, in_log,
       StoreError::Kind::Damaged},
      {"another key", &closed, kBounded, none, StoreError::Kind::WrongKeyOrCorrupt, 0x01},
  };
  const auto path = dir / "case.db";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (std::string_view suffix : {"", "-wal", "-shm"}) {
      std::filesystem::path side = path;
      side += suffix;
      std::filesystem::remove(side);
      std::filesystem::path from = *c.from;
      from += suffix;
      if (std::filesystem::exists(from)) std::filesystem::copy_file(from, side);
    }
    c.damage(path);
    std::filesystem::path log = path, index = path;
    log += "-wal";
    index += "-shm";
    const bool had_log = std::filesystem::exists(log);
    const std::string before = file_bytes(path) + '\0' + file_bytes(log);

    auto inspected = inspect_store(path, key_of(c.key), c.whole_check_bytes);
    if (!c.refused) {
      EXPECT_TRUE(inspected) << debug(inspected.error());
    } else {
      ASSERT_FALSE(inspected);
      EXPECT_EQ(inspected.error().kind, *c.refused);
      EXPECT_FALSE(std::filesystem::exists(index)) << "a refused file keeps a new side file";
    }
    EXPECT_EQ(std::filesystem::exists(log), had_log);
    if (!had_log) {
      EXPECT_FALSE(std::filesystem::exists(index));
    }
    EXPECT_TRUE(file_bytes(path) + '\0' + file_bytes(log) == before) << "the check wrote";
  }
}

}  // namespace
}  // namespace messenger_store
