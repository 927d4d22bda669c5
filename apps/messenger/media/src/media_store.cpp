/*
 * Seals media into a self-contained byte string and opens it again, with file functions layered on
 * that pair. Storing seals in memory, writes a temporary file and renames it; reading loads the
 * whole file and passes it to open_media. Both directions must agree on the associated data, the
 * nonce's place at the front and the order of the inner fields. No state is kept between calls,
 * and failures reach the caller as an empty optional or a MediaError, except a failed encryption,
 * which is fatal.
 */
#include "messenger_app/media/media_store.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <system_error>

#include "base/utf8.h"
#include "core_crypto/aead.h"
#include "core_crypto/kdf.h"
#include "core_crypto/random.h"

namespace messenger_app::media {

namespace {

namespace fs = std::filesystem;
// Authenticated with each file but not stored in it; files sealed under another value no longer
// open.
constexpr std::string_view kMediaAad = "tavrin-msg:v1:media-file";
constexpr size_t kNonceSize = core_crypto::aead::kNonceSize;
// The largest length that the two-byte prefix can hold.
constexpr size_t kMaxText = 0xFFFF;

// Writes the length high byte first: a text of 300 bytes gets the prefix 0x01 0x2C.
void append_text(base::Bytes& out, std::string_view text) {
  size_t n = std::min(text.size(), kMaxText);
  out.push_back(uint8_t(n >> 8));
  out.push_back(uint8_t(n));
  out.insert(out.end(), text.begin(), text.begin() + n);
}

// A length-prefixed UTF-8 text at `at`, advancing it.
std::optional<std::string> take_text(base::ByteView plain, size_t& at) {
  // `at` never passes the end, so this subtraction cannot wrap; comparing what remains also avoids
  // overflow in a sum.
  if (plain.size() - at < 2) return std::nullopt;
  size_t n = size_t(plain[at]) << 8 | plain[at + 1];
  at += 2;
  if (plain.size() - at < n) return std::nullopt;
  std::string text(base::as_text(plain.subspan(at, n)));
  at += n;
  if (!base::valid_utf8(text)) return std::nullopt;
  return text;
}

}  // namespace

OpenedMedia::~OpenedMedia() = default;

std::string_view display(MediaError error) {
  return error == MediaError::Format ? "media decrypt/format error" : "media i/o error";
}

MediaKey media_key(const base::Secret<32>& history_key) {
  // The derivation is deterministic, so the same history key opens older files without a stored
  // media key.
  return core_crypto::kdf::derive_key_custom_info(history_key.view(), std::nullopt,
                                                  base::as_bytes("tavrin-msg:v1:media-key"))
      .secret()
      .clone();
}

// For the name "a.txt", the type "text/plain" and 100 bytes of content, the inner record is
// 2+5+2+10+100 = 119 bytes; the 24-byte nonce and 16-byte tag make it 159.
base::Bytes seal_media(const MediaKey& key, std::string_view name, std::string_view mime,
                       base::ByteView content) {
  std::array<uint8_t, kNonceSize> nonce{};
  // One key seals every file, so each call needs a fresh nonce.
  core_crypto::random::generate_random_bytes(nonce);
  base::Bytes out(nonce.begin(), nonce.end());
  append_text(out, name);
  append_text(out, mime);
  out.insert(out.end(), content.begin(), content.end());
  // Makes room for the tag before the span is taken, since growing the vector may move its buffer.
  out.resize(out.size() + core_crypto::aead::kTagSize);
  auto sealed = core_crypto::aead::encrypt_in_place(core_crypto::aead::AeadKey(key.view()), nonce,
                                                    base::as_bytes(kMediaAad),
                                                    std::span<uint8_t>(out).subspan(kNonceSize));
  if (!sealed) base::fatal("media AEAD encrypt");
  return out;
}

std::optional<OpenedMedia> open_media(const MediaKey& key, base::ByteView sealed) {
  // Shorter input has no complete nonce, and first() and subspan() below need one.
  if (sealed.size() <= kNonceSize - 1) return std::nullopt;
  auto plain =
      core_crypto::aead::decrypt(core_crypto::aead::AeadKey(key.view()), sealed.first(kNonceSize),
                                 base::as_bytes(kMediaAad), sealed.subspan(kNonceSize));
  if (!plain) return std::nullopt;
  base::SecretBytes inner(*plain);
  // Wiped before parsing, so that the early returns below leave no plaintext in this buffer.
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
  std::ifstream in(path, std::ios::binary);
  if (!in) return base::fail(MediaError::Io);
  base::Bytes sealed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return base::fail(MediaError::Io);
  auto opened = open_media(key, sealed);
  if (!opened) return base::fail(MediaError::Format);
  return std::move(*opened);
}

Result<fs::path> store_media_for_stem(const MediaKey& key, const fs::path& dir,
                                      std::string_view stem, std::string_view name,
                                      std::string_view mime, base::ByteView content) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return base::fail(MediaError::Io);
  fs::path final_path = dir / (std::string(stem) + "." + std::string(kMediaExtension));
  fs::path temporary = final_path;
  temporary += ".tmp";
  base::Bytes sealed = seal_media(key, name, mime, content);
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return base::fail(MediaError::Io);
    out.write(reinterpret_cast<const char*>(sealed.data()), std::streamsize(sealed.size()));
    // Closing flushes the buffered bytes, so the check after it also catches a write that fails
    // only then.
    out.close();
    if (!out) return base::fail(MediaError::Io);
  }
  // Both names are in one directory, so the rename replaces the old file in one step; a failure
  // before it leaves that file as it was.
  fs::rename(temporary, final_path, ec);
  if (ec) return base::fail(MediaError::Io);
  return final_path;
}

std::vector<std::string> list_media_stems(const fs::path& dir) {
  std::vector<std::string> stems;
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    // Kept apart from `ec`, so an entry that cannot be examined is skipped without ending the
    // listing.
    std::error_code status_ec;
    if (!it->is_regular_file(status_ec)) continue;
    const fs::path& path = it->path();
    // A leftover "x.tavm.tmp" has the extension ".tmp" and is passed over.
    if (path.extension().native() != ".tavm") continue;
    std::string stem = path.stem().native();
    if (!base::valid_utf8(stem)) continue;
    stems.push_back(std::move(stem));
  }
  return stems;
}

}  // namespace messenger_app::media
