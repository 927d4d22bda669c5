#include "sqlite/gathered_log.h"

#include <sqlcipher/sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "library_setup.h"

namespace sqlite {

namespace {

// A write-ahead log begins with a 32-byte header; each frame is a 24-byte header, whose bytes
// 4 to 7 hold the database size in pages on the frame that commits and zero on any other, and
// then the page. SQLite writes a frame as these two pieces, in that order.
constexpr sqlite3_int64 kLogHeaderSize = 32;
constexpr int kFrameHeaderSize = 24;

// Beyond this the gathered frames are written and gathering starts over.
constexpr size_t kMaxGathered = size_t(8) << 20;
// The default VFS on Unix writes at most 128 KiB less one byte per call (it masks larger sizes
// and then reports the file full), so the gathered bytes go out in pieces of this size.
constexpr size_t kMaxWrite = (size_t(1) << 17) - 4096;

// A log file: the default VFS's file right behind it, and the frames appended since the last
// write. Lives in memory SQLite allocates (szOsFile), so it is set up and torn down by hand.
struct LogFile {
  sqlite3_file base;
  sqlite3_file* real;
  unsigned char* gathered;  // sqlite3_malloc'd, `capacity` bytes; null until the first append
  size_t size;
  size_t capacity;
  sqlite3_int64 start;      // offset of gathered[0] in the file
  sqlite3_int64 next;       // where the last write ended; -1 before the first
  bool commit_header_last;  // the last write was the header of a committing frame
};
// The default VFS's file that follows keeps the alignment SQLite gives the whole.
static_assert(sizeof(LogFile) % 8 == 0);

LogFile* log_of(sqlite3_file* file) { return reinterpret_cast<LogFile*>(file); }
const sqlite3_io_methods& real_methods(LogFile* log) { return *log->real->pMethods; }

// Writes what was gathered; whatever the outcome nothing stays gathered, so that no later write
// can land before it.
int flush(LogFile* log) {
  int rc = SQLITE_OK;
  for (size_t done = 0; rc == SQLITE_OK && done < log->size; done += kMaxWrite) {
    size_t piece = std::min(kMaxWrite, log->size - done);
    rc = real_methods(log).xWrite(log->real, log->gathered + done, int(piece),
                                  log->start + sqlite3_int64(done));
  }
  log->size = 0;
  return rc;
}

bool commits(const void* frame_header) {
  const auto* bytes = static_cast<const unsigned char*>(frame_header);
  return (bytes[4] | bytes[5] | bytes[6] | bytes[7]) != 0;
}

int gather(LogFile* log, const void* data, int amount, sqlite3_int64 offset) {
  size_t need = log->size + size_t(amount);
  if (need > log->capacity) {
    size_t capacity = std::max({need, log->capacity * 2, size_t(64) << 10});
    auto* grown = static_cast<unsigned char*>(sqlite3_realloc64(log->gathered, capacity));
    if (grown == nullptr) return SQLITE_NOMEM;
    log->gathered = grown;
    log->capacity = capacity;
  }
  if (log->size == 0) log->start = offset;
  std::memcpy(log->gathered + log->size, data, size_t(amount));
  log->size = need;
  return SQLITE_OK;
}

int log_write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
  LogFile* log = log_of(file);
  bool page_of_commit = log->commit_header_last;
  bool continues = offset == log->next && size_t(amount) <= kMaxWrite;
  log->next = offset + amount;
  log->commit_header_last =
      amount == kFrameHeaderSize && offset >= kLogHeaderSize && commits(data);
  // Only a write that goes on where the last one ended is gathered; the log's header, a page
  // written again in place and a rewritten frame header go to the file at once, in order.
  if (!continues || log->size + size_t(amount) > kMaxGathered) {
    if (int rc = flush(log); rc != SQLITE_OK) return rc;
  }
  if (!continues) return real_methods(log).xWrite(log->real, data, amount, offset);
  if (int rc = gather(log, data, amount, offset); rc != SQLITE_OK) return rc;
  // The transaction's last frame is in: it goes to the file before SQLite publishes the frames
  // to other connections, with or without a sync.
  if (page_of_commit) return flush(log);
  return SQLITE_OK;
}

int log_close(sqlite3_file* file) {
  LogFile* log = log_of(file);
  int flushed = flush(log);
  int closed = real_methods(log).xClose(log->real);
  sqlite3_free(log->gathered);
  log->gathered = nullptr;
  return flushed != SQLITE_OK ? flushed : closed;
}

int log_read(sqlite3_file* file, void* data, int amount, sqlite3_int64 offset) {
  LogFile* log = log_of(file);
  if (int rc = flush(log); rc != SQLITE_OK) return rc;
  return real_methods(log).xRead(log->real, data, amount, offset);
}

int log_truncate(sqlite3_file* file, sqlite3_int64 size) {
  LogFile* log = log_of(file);
  if (int rc = flush(log); rc != SQLITE_OK) return rc;
  return real_methods(log).xTruncate(log->real, size);
}

int log_sync(sqlite3_file* file, int flags) {
  LogFile* log = log_of(file);
  if (int rc = flush(log); rc != SQLITE_OK) return rc;
  return real_methods(log).xSync(log->real, flags);
}

int log_file_size(sqlite3_file* file, sqlite3_int64* size) {
  LogFile* log = log_of(file);
  if (int rc = flush(log); rc != SQLITE_OK) return rc;
  return real_methods(log).xFileSize(log->real, size);
}

int log_lock(sqlite3_file* file, int level) {
  LogFile* log = log_of(file);
  if (int rc = flush(log); rc != SQLITE_OK) return rc;
  return real_methods(log).xLock(log->real, level);
}

int log_unlock(sqlite3_file* file, int level) {
  LogFile* log = log_of(file);
  if (int rc = flush(log); rc != SQLITE_OK) return rc;
  return real_methods(log).xUnlock(log->real, level);
}

int log_check_reserved_lock(sqlite3_file* file, int* out) {
  LogFile* log = log_of(file);
  return real_methods(log).xCheckReservedLock(log->real, out);
}

int log_file_control(sqlite3_file* file, int op, void* arg) {
  LogFile* log = log_of(file);
  if (int rc = flush(log); rc != SQLITE_OK) return rc;
  return real_methods(log).xFileControl(log->real, op, arg);
}

int log_sector_size(sqlite3_file* file) {
  LogFile* log = log_of(file);
  return real_methods(log).xSectorSize(log->real);
}

int log_device_characteristics(sqlite3_file* file) {
  LogFile* log = log_of(file);
  return real_methods(log).xDeviceCharacteristics(log->real);
}

// The shared-memory index belongs to the database file, never to its log; these only pass on.
int log_shm_map(sqlite3_file* file, int region, int size, int extend, void volatile** out) {
  LogFile* log = log_of(file);
  if (real_methods(log).iVersion < 2) return SQLITE_IOERR_SHMMAP;
  return real_methods(log).xShmMap(log->real, region, size, extend, out);
}

int log_shm_lock(sqlite3_file* file, int offset, int n, int flags) {
  LogFile* log = log_of(file);
  if (real_methods(log).iVersion < 2) return SQLITE_IOERR_SHMLOCK;
  return real_methods(log).xShmLock(log->real, offset, n, flags);
}

void log_shm_barrier(sqlite3_file* file) {
  LogFile* log = log_of(file);
  if (real_methods(log).iVersion >= 2) real_methods(log).xShmBarrier(log->real);
}

int log_shm_unmap(sqlite3_file* file, int delete_flag) {
  LogFile* log = log_of(file);
  if (real_methods(log).iVersion < 2) return SQLITE_OK;
  return real_methods(log).xShmUnmap(log->real, delete_flag);
}

int log_fetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
  LogFile* log = log_of(file);
  *out = nullptr;
  if (int rc = flush(log); rc != SQLITE_OK) return rc;
  if (real_methods(log).iVersion < 3) return SQLITE_OK;
  return real_methods(log).xFetch(log->real, offset, amount, out);
}

int log_unfetch(sqlite3_file* file, sqlite3_int64 offset, void* page) {
  LogFile* log = log_of(file);
  if (real_methods(log).iVersion < 3) return SQLITE_OK;
  return real_methods(log).xUnfetch(log->real, offset, page);
}

constexpr sqlite3_io_methods kLogMethods = {
    3,
    log_close,
    log_read,
    log_write,
    log_truncate,
    log_sync,
    log_file_size,
    log_lock,
    log_unlock,
    log_check_reserved_lock,
    log_file_control,
    log_sector_size,
    log_device_characteristics,
    log_shm_map,
    log_shm_lock,
    log_shm_barrier,
    log_shm_unmap,
    log_fetch,
    log_unfetch,
};

sqlite3_vfs* real_vfs(sqlite3_vfs* vfs) { return static_cast<sqlite3_vfs*>(vfs->pAppData); }

int vfs_open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* out_flags) {
  sqlite3_vfs* real = real_vfs(vfs);
  // Anything but a log is the default VFS's own file, in the same memory.
  if ((flags & SQLITE_OPEN_WAL) == 0) return real->xOpen(real, name, file, flags, out_flags);
  LogFile* log = log_of(file);
  log->base.pMethods = nullptr;
  log->real = reinterpret_cast<sqlite3_file*>(log + 1);
  log->real->pMethods = nullptr;
  log->gathered = nullptr;
  log->size = 0;
  log->capacity = 0;
  log->start = 0;
  log->next = -1;
  log->commit_header_last = false;
  int rc = real->xOpen(real, name, log->real, flags, out_flags);
  if (rc != SQLITE_OK) {
    if (log->real->pMethods != nullptr) log->real->pMethods->xClose(log->real);
    return rc;
  }
  log->base.pMethods = &kLogMethods;
  return SQLITE_OK;
}

int vfs_delete(sqlite3_vfs* vfs, const char* name, int sync_dir) {
  return real_vfs(vfs)->xDelete(real_vfs(vfs), name, sync_dir);
}
int vfs_access(sqlite3_vfs* vfs, const char* name, int flags, int* out) {
  return real_vfs(vfs)->xAccess(real_vfs(vfs), name, flags, out);
}
int vfs_full_pathname(sqlite3_vfs* vfs, const char* name, int size, char* out) {
  return real_vfs(vfs)->xFullPathname(real_vfs(vfs), name, size, out);
}
void* vfs_dl_open(sqlite3_vfs* vfs, const char* name) {
  return real_vfs(vfs)->xDlOpen(real_vfs(vfs), name);
}
void vfs_dl_error(sqlite3_vfs* vfs, int size, char* out) {
  real_vfs(vfs)->xDlError(real_vfs(vfs), size, out);
}
void (*vfs_dl_sym(sqlite3_vfs* vfs, void* handle, const char* symbol))(void) {
  return real_vfs(vfs)->xDlSym(real_vfs(vfs), handle, symbol);
}
void vfs_dl_close(sqlite3_vfs* vfs, void* handle) { real_vfs(vfs)->xDlClose(real_vfs(vfs), handle); }
int vfs_randomness(sqlite3_vfs* vfs, int size, char* out) {
  return real_vfs(vfs)->xRandomness(real_vfs(vfs), size, out);
}
int vfs_sleep(sqlite3_vfs* vfs, int micros) { return real_vfs(vfs)->xSleep(real_vfs(vfs), micros); }
int vfs_current_time(sqlite3_vfs* vfs, double* out) {
  return real_vfs(vfs)->xCurrentTime(real_vfs(vfs), out);
}
int vfs_get_last_error(sqlite3_vfs* vfs, int size, char* out) {
  return real_vfs(vfs)->xGetLastError(real_vfs(vfs), size, out);
}
int vfs_current_time_int64(sqlite3_vfs* vfs, sqlite3_int64* out) {
  return real_vfs(vfs)->xCurrentTimeInt64(real_vfs(vfs), out);
}
int vfs_set_system_call(sqlite3_vfs* vfs, const char* name, sqlite3_syscall_ptr call) {
  return real_vfs(vfs)->xSetSystemCall(real_vfs(vfs), name, call);
}
sqlite3_syscall_ptr vfs_get_system_call(sqlite3_vfs* vfs, const char* name) {
  return real_vfs(vfs)->xGetSystemCall(real_vfs(vfs), name);
}
const char* vfs_next_system_call(sqlite3_vfs* vfs, const char* name) {
  return real_vfs(vfs)->xNextSystemCall(real_vfs(vfs), name);
}

constexpr const char* kName = "tavrin-wal-append";

// The VFS's name, registered (not as the default) on the first call; null where it is not.
const char* vfs_name() {
  static std::once_flag registered;
  static sqlite3_vfs vfs;
  static bool available = false;
  std::call_once(registered, [] {
    detail::configure_library_once();
    sqlite3_vfs* real = sqlite3_vfs_find(nullptr);
    if (real == nullptr) return;
    vfs = *real;  // the version and path length of the default
    vfs.szOsFile = int(sizeof(LogFile)) + real->szOsFile;
    vfs.pNext = nullptr;
    vfs.zName = kName;
    vfs.pAppData = real;
    vfs.xOpen = vfs_open;
    vfs.xDelete = vfs_delete;
    vfs.xAccess = vfs_access;
    vfs.xFullPathname = vfs_full_pathname;
    vfs.xDlOpen = real->xDlOpen ? vfs_dl_open : nullptr;
    vfs.xDlError = real->xDlError ? vfs_dl_error : nullptr;
    vfs.xDlSym = real->xDlSym ? vfs_dl_sym : nullptr;
    vfs.xDlClose = real->xDlClose ? vfs_dl_close : nullptr;
    vfs.xRandomness = vfs_randomness;
    vfs.xSleep = vfs_sleep;
    vfs.xCurrentTime = vfs_current_time;
    vfs.xGetLastError = real->xGetLastError ? vfs_get_last_error : nullptr;
    if (real->iVersion >= 2) vfs.xCurrentTimeInt64 = vfs_current_time_int64;
    if (real->iVersion >= 3) {
      vfs.xSetSystemCall = real->xSetSystemCall ? vfs_set_system_call : nullptr;
      vfs.xGetSystemCall = real->xGetSystemCall ? vfs_get_system_call : nullptr;
      vfs.xNextSystemCall = real->xNextSystemCall ? vfs_next_system_call : nullptr;
    }
    available = sqlite3_vfs_register(&vfs, 0) == SQLITE_OK;
  });
  return available ? kName : nullptr;
}

}  // namespace

std::string gathered_log_name(const std::string& path) {
  const char* vfs = vfs_name();
  if (vfs == nullptr) return path;
  // The path ends at '?' or '#' and '%' escapes a byte, so those three are escaped themselves;
  // an absolute path follows an empty authority.
  std::string name = path.starts_with('/') ? "file://" : "file:";
  for (char c : path) {
    if (c == '%' || c == '?' || c == '#') {
      static constexpr char kHex[] = "0123456789ABCDEF";
      name += '%';
      name += kHex[(static_cast<unsigned char>(c) >> 4) & 0xf];
      name += kHex[static_cast<unsigned char>(c) & 0xf];
    } else {
      name += c;
    }
  }
  return name + "?vfs=" + vfs;
}

}  // namespace sqlite
