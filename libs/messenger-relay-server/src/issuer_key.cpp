/*
 * Loads the token issuer's key from a DER file, or generates and stores one when the file does not
 * exist, and keeps the outcome for the life of the process. The first call of
 * initialize_token_issuer or token_issuer does the work; both then read the same state, which is
 * not configured, an issuer, or an error text. A file that exists but cannot be read or parsed is
 * an error and is never replaced, since tokens already issued depend on its key.
 */
#include "messenger_relay_server/issuer_key.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <variant>

#include "base/encoding.h"
#include "base/file_io.h"
#include "base/secret.h"
#include "core_crypto/random.h"

namespace messenger_relay_server {

namespace {

using messenger_tokens::Issuer;

std::string system_error(int error) { return std::strerror(error); }

// An empty variable counts as unset.
std::optional<std::string> raw_env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

// Far above any RSA key; a longer file (or a device that never ends) is no key.
constexpr size_t kMaxKeyFileBytes = 1 << 20;

// The file's bytes, at most kMaxKeyFileBytes + 1 of them, or the errno of the failure.
base::Result<base::SecretBytes, int> read_secret_file(const std::string& path) {
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return base::fail(errno);
  // The extra byte lets the caller tell a file of exactly 1048576 bytes from a longer one.
  base::SecretBytes buffer(kMaxKeyFileBytes + 1);
  size_t filled = 0;
  while (filled < buffer.size()) {
    ssize_t n = ::read(fd.get(), buffer.data() + filled, buffer.size() - filled);
    if (n == 0) break;
    if (n < 0) {
      // A signal interrupted the read before it delivered data, so it is simply tried again.
      if (errno == EINTR) continue;
      return base::fail(errno);
    }
    filled += size_t(n);
  }
  return base::SecretBytes(buffer.view().first(filled));
}

// The errno of a failed call of the file layer.
base::Result<void, int> errno_of(base::IoResult<void> done) {
  if (!done) return base::fail(done.error().code.value());
  return {};
}

// Writes `der` to a new private file beside `path` and renames it to `path` unless that name
// is taken meanwhile. The temporary file is removed on every failure.
base::Result<void, std::string> create_key_file(const std::string& path, base::ByteView der) {
  std::array<uint8_t, 8> suffix{};
  core_crypto::random::generate_random_bytes(suffix);
  std::string temporary = path + ".tmp-" + base::to_hex(suffix);
  // O_EXCL makes the open fail rather than reuse an existing file.
  base::UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (fd.get() < 0) {
    return base::fail("cannot create issuer key " + path + ": " + system_error(errno) +
                      "; refusing startup");
  }
  // TRY returns from this lambda, not from the function, so each failure inside still reaches the
  // unlink below.
  auto written = [&]() -> base::Result<void, int> {
    // The umask can clear bits of the mode given to open; this sets exactly 0600.
    if (::fchmod(fd.get(), 0600) != 0) return base::fail(errno);
    TRY(errno_of(base::write_all(fd.get(), der)));
    // The bytes must reach the disk before the rename, or a crash could leave the final name on an
    // incomplete key.
    if (::fsync(fd.get()) != 0) return base::fail(errno);
    TRY(errno_of(fd.close()));
    return {};
  }();
  if (!written) {
    ::unlink(temporary.c_str());
    return base::fail("cannot write issuer key " + path + ": " + system_error(written.error()) +
                      "; refusing startup");
  }
  // If another process created the key meanwhile, this fails with EEXIST and that key stays.
  if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
    // Saved first, because unlink may change errno.
    int error = errno;
    ::unlink(temporary.c_str());
    return base::fail("cannot create issuer key " + path + ": " + system_error(error) +
                      "; refusing startup");
  }
  // Makes the new name itself durable. If this fails, the finished key file stays at `path`.
  auto synced = errno_of(base::sync_directory(std::filesystem::path(path).parent_path()));
  if (!synced) {
    return base::fail("cannot write issuer key " + path + ": " + system_error(synced.error()) +
                      "; refusing startup");
  }
  return {};
}

// Kept apart from the error text: a relay with no key path runs without an issuer and is not
// refused startup.
struct NotConfigured {};
using IssuerState = std::variant<NotConfigured, std::shared_ptr<const Issuer>, std::string>;

const IssuerState& issuer_state() {
  static std::once_flag once;
  static std::optional<IssuerState> state;
  // A failure is kept too, so later changes to the file or the environment go unnoticed until a
  // restart.
  std::call_once(once, [] {
    auto path = issuer_key_path();
    if (!path) {
      state.emplace(NotConfigured{});
      return;
    }
    auto loaded = load_or_create_issuer_at(*path);
    if (loaded) {
      state.emplace(std::make_shared<const Issuer>(std::move(loaded).value()));
    } else {
      state.emplace(std::move(loaded).error());
    }
  });
  return *state;
}

}  // namespace

// The explicit path wins; otherwise the key sits beside the database. /data/relay.db puts it in
// /data, while a bare relay.db has no directory part and gives no path.
std::optional<std::string> issuer_key_path() {
  if (auto path = raw_env("TAVRIN_RELAY_TOKEN_KEY")) return path;
  auto db = raw_env("TAVRIN_RELAY_DB");
  if (!db) return std::nullopt;
  std::filesystem::path parent = std::filesystem::path(*db).parent_path();
  if (parent.empty()) return std::nullopt;
  return (parent / kIssuerKeyFileName).string();
}

base::Result<Issuer, std::string> load_or_create_issuer_at(const std::string& path) {
  auto content = read_secret_file(path);
  if (content) {
    std::string unparsable =
        "issuer key " + path + " cannot be parsed; refusing startup; file left unchanged";
    if (content->size() > kMaxKeyFileBytes) return base::fail(std::move(unparsable));
    auto issuer = Issuer::from_secret_der(content->view());
    if (!issuer) return base::fail(std::move(unparsable));
    return std::move(issuer).value();
  }
  // Only a missing file may lead to a new key; with EACCES, for example, a key may well exist.
  if (content.error() != ENOENT) {
    return base::fail("cannot read issuer key " + path + ": " + system_error(content.error()) +
                      "; refusing startup");
  }
  auto issuer = Issuer::generate();
  if (!issuer) return base::fail(messenger_tokens::display(issuer.error()));
  auto der = issuer->secret_der();
  if (!der) return base::fail(messenger_tokens::display(der.error()));
  // The issuer is returned only once its key is stored, so no token is issued under a key that a
  // restart would lose.
  TRY(create_key_file(path, der->view()));
  return std::move(issuer).value();
}

// Nothing means startup may go on, with or without an issuer.
std::optional<std::string> initialize_token_issuer() {
  if (const auto* error = std::get_if<std::string>(&issuer_state())) return *error;
  return std::nullopt;
}

// Null both when no key is configured and when loading failed.
std::shared_ptr<const Issuer> token_issuer() {
  const auto* issuer = std::get_if<std::shared_ptr<const Issuer>>(&issuer_state());
  return issuer ? *issuer : nullptr;
}

}  // namespace messenger_relay_server
