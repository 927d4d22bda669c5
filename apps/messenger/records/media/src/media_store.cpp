/*
 * Keeps media as sealed files, each a random nonce followed by one AEAD record holding name, type
 * and content. Both storing functions pass through store_sealed, which makes the directories,
 * seals in memory and renames a flushed temporary file into place, so readers see the old file or
 * the new one. Every reader goes through open_media_file, which loads the whole file and
 * authenticates it before a byte of content is used. Migration builds on the same storing path and
 * removes a plaintext only after its sealed copy is stored.
 */
#include "messenger_app/media/media_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>

#include "base/encoding.h"
#include "base/file_creation_mask.h"
#include "base/utf8.h"
#include "blake3/blake3.h"
#include "core_crypto/aead.h"
#include "core_crypto/kdf.h"
#include "core_crypto/random.h"
#include "messenger_app/media/mime_types.h"
#include "messenger_app/media/plaintext_wipe.h"

namespace messenger_app::media {

namespace {

namespace fs = std::filesystem;
// Authenticated with each file but not stored in it; with a different value here, files already
// sealed would no longer open.
constexpr std::string_view kMediaAad = "tavrin-msg:v1:media-file";
constexpr size_t kNonceSize = core_crypto::aead::kNonceSize;
constexpr size_t kMaxText = 0xFFFF;

// The length goes high byte first, as take_text reads it: 300 bytes give 0x01 0x2C, and 1 * 256 +
// 44 is 300 again.
void append_text(base::Bytes& out, std::string_view text) {
  size_t n = std::min(text.size(), kMaxText);
  out.push_back(uint8_t(n >> 8));
  out.push_back(uint8_t(n));
  out.insert(out.end(), text.begin(), text.begin() + n);
}

// A length-prefixed UTF-8 text at `at`, advancing it.
std::optional<std::string> take_text(base::ByteView plain, size_t& at) {
  // `at` never passes the end of `plain`, so the subtraction cannot wrap. Both checks come before
  // the bytes they cover are read.
  if (plain.size() - at < 2) return std::nullopt;
  size_t n = size_t(plain[at]) << 8 | plain[at + 1];
  at += 2;
  if (plain.size() - at < n) return std::nullopt;
  std::string text(base::as_text(plain.subspan(at, n)));
  at += n;
  if (!base::valid_utf8(text)) return std::nullopt;
  return text;
}

// Creates the directory and its missing parents, each private to the user.
Result<void> create_private_dirs(const fs::path& dir) {
  // Walks the path from its first component, so for "/a/b" it tries "/", "/a" and "/a/b". A
  // component that exists must be a directory; stat follows links, so a link to a directory is
  // accepted, and its mode is left alone.
  fs::path partial;
  for (const fs::path& part : dir) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) == 0) continue;
    struct stat info {};
    if (errno != EEXIST || ::stat(partial.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
      return base::fail(MediaError::Io);
  }
  return base::ok();
}

// Seals into "<final>.tmp" (mode 0600), flushes it and renames it over `final_path`.
Result<void> write_sealed(const fs::path& final_path, base::ByteView sealed) {
  // The temporary lies beside the final file because rename is atomic only within one file system.
  fs::path temporary = final_path;
  temporary += ".tmp";
  base::UniqueFd fd(
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  // The mode given to open counts only for a newly created file. A temporary left by an earlier
  // failure keeps its old mode until fchmod sets it.
  if (!fd.valid() || ::fchmod(fd.get(), 0600) != 0) return base::fail(MediaError::Io);
  // Flushing must come before the rename; otherwise a crash could leave the final name on a file
  // whose data never reached the disk.
  if (!base::write_all(fd.get(), sealed) || ::fsync(fd.get()) != 0)
    return base::fail(MediaError::Io);
  fd.reset();
  if (::rename(temporary.c_str(), final_path.c_str()) != 0) return base::fail(MediaError::Io);
  return base::ok();
}

Result<fs::path> store_sealed(const MediaKey& key, const fs::path& dir, const fs::path& final_path,
                              std::string_view name, std::string_view mime,
                              base::ByteView content) {
  TRY(create_private_dirs(dir));
  TRY(write_sealed(final_path, seal_media(key, name, mime, content)));
  return final_path;
}

// Appends the extension instead of replacing one, so a stem with dots stays whole: "a.b" becomes
// "a.b.tavm".
fs::path stem_path(const fs::path& dir, std::string_view stem) {
  return dir / (std::string(stem) + "." + std::string(kMediaExtension));
}

// The content of a file reached without following a link, when it is a regular file.
std::optional<base::SecretBytes> read_plain_file(const fs::path& path) {
  // O_NOFOLLOW refuses a link as the last component. The type is checked on the open descriptor,
  // so it describes the very file that is read, even if the name is changed meanwhile.
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  struct stat info {};
  if (!fd.valid() || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  auto content = base::read_up_to(fd.get(), UINT64_MAX);
  if (!content) return std::nullopt;
  base::SecretBytes secret(*content);
  base::wipe(content->data(), content->size());
  return secret;
}

}  // namespace

OpenedMedia::~OpenedMedia() = default;

// Depends on the history key alone, so the media key can be derived again whenever it is needed; a
// changed info text would give another key.
MediaKey media_key(const base::Secret<32>& history_key) {
  return core_crypto::kdf::derive_key_custom_info(history_key.view(), std::nullopt,
                                                  base::as_bytes("tavrin-msg:v1:media-key"))
      .secret()
      .clone();
}

base::Bytes seal_media(const MediaKey& key, std::string_view name, std::string_view mime,
                       base::ByteView content) {
  std::array<uint8_t, kNonceSize> nonce{};
  core_crypto::random::generate_random_bytes(nonce);
  // One buffer holds nonce, plaintext and room for the tag, and everything after the nonce is
  // encrypted in place. With the name "a.png", the type "image/png" and 100 content bytes it is 24
  // + (2 + 5) + (2 + 9) + 100 + 16 = 158 bytes.
  base::Bytes out(nonce.begin(), nonce.end());
  append_text(out, name);
  append_text(out, mime);
  out.insert(out.end(), content.begin(), content.end());
  out.resize(out.size() + core_crypto::aead::kTagSize);
  auto sealed = core_crypto::aead::encrypt_in_place(core_crypto::aead::AeadKey(key.view()), nonce,
                                                    base::as_bytes(kMediaAad),
                                                    std::span<uint8_t>(out).subspan(kNonceSize));
  // Stops the program, because the buffer may still hold plaintext and must not be returned as
  // sealed.
  if (!sealed) base::fatal("media AEAD encrypt");
  return out;
}

std::optional<OpenedMedia> open_media(const MediaKey& key, base::ByteView sealed) {
  // first(kNonceSize) and the subspan below need at least a whole nonce.
  if (sealed.size() <= kNonceSize - 1) return std::nullopt;
  auto plain =
      core_crypto::aead::decrypt(core_crypto::aead::AeadKey(key.view()), sealed.first(kNonceSize),
                                 base::as_bytes(kMediaAad), sealed.subspan(kNonceSize));
  if (!plain) return std::nullopt;
  base::SecretBytes inner(*plain);
  // The decrypted buffer is wiped as soon as `inner` has its copy, before parsing can return
  // early.
  base::wipe(plain->data(), plain->size());
  size_t at = 0;
  OpenedMedia opened;
  auto name = take_text(inner.view(), at);
  if (!name) return std::nullopt;
  auto mime = take_text(inner.view(), at);
  if (!mime) return std::nullopt;
  opened.name = std::move(*name);
  opened.mime = std::move(*mime);
  // The content has no length of its own: it is whatever follows the two texts, possibly nothing.
  opened.content = base::SecretBytes(inner.view().subspan(at));
  return opened;
}

Result<OpenedMedia> open_media_file(const MediaKey& key, const fs::path& path) {
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return base::fail(MediaError::Io);
  auto sealed = base::read_up_to(fd.get(), UINT64_MAX);
  if (!sealed) return base::fail(MediaError::Io);
  auto opened = open_media(key, *sealed);
  if (!opened) return base::fail(MediaError::Format);
  return std::move(*opened);
}

fs::path media_path(const fs::path& dir, std::string_view media_name) {
  // Hashing gives a fixed-length name, so slashes or ".." in a media name never reach the path.
  // The same media name always leads to the same file, which is why storing it again replaces the
  // earlier one.
  return stem_path(dir, base::to_hex(blake3::hash(base::as_bytes(media_name))));
}

Result<fs::path> store_media_file(const MediaKey& key, const fs::path& dir,
                                  std::string_view media_name, std::string_view name,
                                  std::string_view mime, base::ByteView content) {
  fs::path final_path =
      TRY(store_sealed(key, dir, media_path(dir, media_name), name, mime, content));
  // The rename survives a crash only once the directory is synced. If this fails the caller gets
  // Io although the new file is already in place.
  TRY(sync_directory_chain(dir));
  return final_path;
}

Result<fs::path> store_media_for_stem(const MediaKey& key, const fs::path& dir,
                                      std::string_view stem, std::string_view name,
                                      std::string_view mime, base::ByteView content) {
  return store_sealed(key, dir, stem_path(dir, stem), name, mime, content);
}

std::vector<std::string> list_media_stems(const fs::path& dir) {
  std::vector<std::string> stems;
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  // An error while listing ends the loop, and the stems found so far are returned.
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code status_ec;
    if (!it->is_regular_file(status_ec)) continue;
    const fs::path& path = it->path();
    if (path.extension().native() != ".tavm") continue;
    std::string stem = path.stem().native();
    if (!base::valid_utf8(stem)) continue;
    stems.push_back(std::move(stem));
  }
  return stems;
}

Result<void> export_media_file(const MediaKey& key, const fs::path& media_file,
                               const fs::path& destination) {
  // Opened before the destination is touched, so a wrong key or damaged file does not truncate an
  // existing one.
  OpenedMedia opened = TRY(open_media_file(key, media_file));
  // A new file gets the mode the person's own mask gives it, not the program's private one; a
  // file chosen over an existing one keeps its mode.
  base::UniqueFd fd(::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (fd.valid()) {
    if (::fchmod(fd.get(), base::exported_file_mode(0666)) != 0) return base::fail(MediaError::Io);
  } else if (errno == EEXIST) {
    fd = base::UniqueFd(::open(destination.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
  }
  if (!fd.valid() || !base::write_all(fd.get(), opened.content.view()))
    return base::fail(MediaError::Io);
  return base::ok();
}

Result<void> export_media_to_open_document(const MediaKey& key, const fs::path& media_file,
                                           base::UniqueFd document) {
  OpenedMedia opened = TRY(open_media_file(key, media_file));
  struct stat info {};
  if (::fstat(document.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size != 0)
    return base::fail(MediaError::Io);
  if (!base::write_all(document.get(), opened.content.view())) return base::fail(MediaError::Io);
  // EINVAL and ENOTSUP mean that the descriptor does not support syncing; the content has been
  // written, so they do not fail the export.
  if (::fsync(document.get()) != 0 && errno != EINVAL && errno != ENOTSUP)
    return base::fail(MediaError::Io);
  return base::ok();
}

uint64_t migrate_plaintext_dir(const MediaKey& key, const fs::path& dir) {
  // The paths are collected first because storing adds files to this same directory, and a running
  // iterator may or may not report those.
  std::vector<fs::path> plain;
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code status_ec;
    // is_regular_file follows links, so a link to a regular file has to be excluded separately.
    if (!it->is_regular_file(status_ec) || it->is_symlink(status_ec)) continue;
    std::string file_name = it->path().filename().native();
    // "x.tavm.tmp" has the extension "tmp", so leftovers of write_sealed need the suffix test as
    // well.
    if (file_extension(file_name) == kMediaExtension || file_name.ends_with("tavm.tmp") ||
        !base::valid_utf8(file_name))
      continue;
    plain.push_back(it->path());
  }
  uint64_t migrated = 0;
  for (const fs::path& path : plain) {
    std::optional<base::SecretBytes> content = read_plain_file(path);
    if (!content) continue;
    const std::string file_name = path.filename().native();
    // A file that could not be stored keeps its plaintext and is taken again by a later run.
    if (!store_media_file(key, dir, file_name, file_name, mime_from_name(file_name),
                          content->view()))
      continue;
    wipe_unless_linked(path);
    ++migrated;
  }
  return migrated;
}

Result<void> sync_directory_chain(const fs::path& dir) {
  for (fs::path current = dir;; current = current.parent_path()) {
    auto synced = base::sync_directory(current);
    if (!synced) {
      const std::error_code& code = synced.error().code;
      bool denied =
          code == std::errc::permission_denied || code == std::errc::operation_not_permitted;
      // Ancestors such as "/home" often may not be opened by the user; the directories below them
      // are synced by then.
      if (current != dir && denied) return base::ok();
      return base::fail(MediaError::Io);
    }
    // The root is its own parent, which ends the walk.
    if (current.empty() || current == current.parent_path()) return base::ok();
  }
}

}  // namespace messenger_app::media
