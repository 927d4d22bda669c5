/*
 * Reads names and paths out of attachment message bodies, turns stored attachments and picked
 * images into data URLs, and saves attachments elsewhere. A body is either a magic prefix with
 * JSON or an older bracketed text, and descriptor_members decides which reading applies. Stored
 * files go through attachment_within before they are read, while an image from outside must have
 * been picked in the open dialog. The stored-attachment commands work under the AppState lock;
 * read_image_data_url does not take it.
 */
#include "app_lib/conversations/attachments.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <system_error>
#include <variant>

#include "app_lib/app_state.h"
#include "app_lib/conversations/attachment_save.h"
#include "app_lib/unlock_steps.h"
#include "base/encoding.h"
#include "base/file_io.h"
#include "base/utf8.h"
#include "blocking_pool.h"
#include "json/members.h"
#include "messenger_app/face/texts.h"

namespace app_lib {
namespace {

namespace fs = std::filesystem;
namespace face = messenger_app::face;
using face::kAttachmentMagic;

constexpr std::string_view kLegacyOpen = "[attachment: ";
constexpr std::string_view kLegacyClose = "]";
// The 13 bytes of kLegacyOpen plus the one of kLegacyClose. A body at least this long cannot have
// the two overlap, so the length subtraction in attachment_name never goes below zero;
// "[attachment: ]" leaves an empty inner text.
constexpr size_t kLegacyMinSize = 14;

std::string fail_text(std::string_view text) { return std::string(text); }

std::string data_url(std::string_view mime, base::ByteView content) {
  return "data:" + std::string(mime) + ";base64," + base::to_base64(content);
}

// The members of the descriptor's JSON after the magic, none when it is no object; nothing
// without the magic.
std::optional<wire_json::Members> descriptor_members(std::string_view body) {
  if (!body.starts_with(kAttachmentMagic)) return std::nullopt;
  auto members = wire_json::Members::of(body.substr(kAttachmentMagic.size()));
  // A body with the magic but unusable JSON still counts as an attachment: attachment_name then
  // answers an empty name, not nullopt.
  return std::move(members).value_or(wire_json::Members());
}

// A member that cannot be read as a string comes back empty, so callers have just one case to
// test.
std::string string_member(const wire_json::Members& object, const char* key) {
  return object.string(key).value_or(std::string());
}

// Control characters (below U+0020, U+007F to U+009F) become blanks; the ends are trimmed.
std::string clean_name(std::string_view name) {
  // Has to come before the byte loop: in valid UTF-8 the byte 0xc2 is always a lead byte, so the
  // two-byte test below cannot hit the middle of another character.
  const std::string text = base::lossy_utf8(name);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = uint8_t(text[i]);
    if (byte < 0x20 || byte == 0x7f) {
      out += ' ';
    } else if (byte == 0xc2 && i + 1 < text.size() && uint8_t(text[i + 1]) <= 0x9f) {
      // Both bytes give one blank, hence the extra step of i. The bound 0x9f leaves the rest of
      // the 0xc2 range alone: U+00A0 (c2 a0) is copied as it is.
      out += ' ';  // U+0080 to U+009F
      ++i;
    } else {
      out += text[i];
    }
  }
  return std::string(base::trim(out));
}

// The name part of the older form: the inner text cut at its last " → ", else its last " — ".
std::string_view legacy_name(std::string_view inner) {
  // The arrow wins even when a dash stands further right, and the last match is taken so that a
  // name may hold the separator itself: "a — b.png → x" gives "a — b.png".
  for (std::string_view separator : {std::string_view(" → "), std::string_view(" — ")}) {
    if (auto cut = inner.rfind(separator); cut != std::string_view::npos)
      return inner.substr(0, cut);
  }
  return inner;
}

std::string preview_refusal(const face::PreviewNotShown& refused) {
  using face::AttachmentState;
  // The same word save_attachment_as answers when there is no history key.
  if (refused.state == AttachmentState::Unavailable) return "locked";
  if (refused.state == AttachmentState::Refused && refused.reason_code == 1)
    return fail_text(kTooLargeForPreview);
  return fail_text(kPreviewUnavailable);
}

// The MIME type of an image extension (ASCII case ignored).
std::optional<std::string_view> image_mime(const fs::path& path) {
  const std::string extension = path.extension().string();
  // A non-empty extension starts with its dot, which makes substr(1) valid: ".JPG" becomes "jpg".
  // A name ending in a bare dot leaves an empty string, which matches no type.
  if (extension.empty() || !base::valid_utf8(extension)) return std::nullopt;
  std::string lower = extension.substr(1);
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (lower == "png") return "image/png";
  if (lower == "jpg" || lower == "jpeg") return "image/jpeg";
  if (lower == "webp") return "image/webp";
  if (lower == "gif") return "image/gif";
  return std::nullopt;
}

// Whether the content begins with the signature of the image type: PNG's eight bytes, JPEG's
// start-of-image marker, GIF87a or GIF89a, a RIFF container of WEBP.
bool begins_as(std::string_view mime, base::ByteView content) {
  const std::string_view bytes = base::as_text(content);
  if (mime == "image/png") return bytes.starts_with(std::string_view("\x89PNG\r\n\x1a\n", 8));
  if (mime == "image/jpeg") return bytes.starts_with("\xff\xd8\xff");
  if (mime == "image/gif") return bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a");
  // Bytes 4 to 7 hold the RIFF length and are not compared. The size test covers the 8 + 4 bytes
  // looked at and keeps substr(8, 4) from throwing on short content.
  if (mime == "image/webp")
    return bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP";
  return false;
}

}  // namespace

fs::path attachments_dir(const Backend& backend) { return backend.profile_dir / "attachments"; }

// Both paths are made canonical first, so neither ".." nor a symbolic link can lead out of dir.
// The comparison goes by whole components: with root /p/attachments, /p/attachments2/x differs at
// the last root component and is refused. Both paths must exist, since canonical fails otherwise.
// Callers must go on with the returned path, not the one they passed in, because only the returned
// one was checked.
base::Result<fs::path, std::string> attachment_within(const fs::path& dir, const fs::path& path) {
  std::error_code ec;
  fs::path file = fs::canonical(path, ec);
  if (ec) return base::fail(fail_text(kAttachmentFileNotFound));
  fs::path root = fs::canonical(dir, ec);
  if (ec) return base::fail(fail_text(kNoAttachmentsDir));
  auto [root_end, file_end] = std::mismatch(root.begin(), root.end(), file.begin(), file.end());
  if (root_end != root.end()) return base::fail(fail_text(kOutsideAttachmentsDir));
  return file;
}

std::optional<std::string> attachment_name(std::string_view body) {
  if (body.size() < kAttachmentMagic.size()) return std::nullopt;
  if (auto descriptor = descriptor_members(body))
    return clean_name(string_member(*descriptor, "filename"));
  if (body.size() >= kLegacyMinSize && body.starts_with(kLegacyOpen) &&
      body.ends_with(kLegacyClose)) {
    // For "[attachment: a.png]" the length is 19 - 13 - 1 = 5, which leaves "a.png".
    std::string_view inner =
        body.substr(kLegacyOpen.size(), body.size() - kLegacyOpen.size() - kLegacyClose.size());
    return clean_name(legacy_name(inner));
  }
  return std::nullopt;
}

std::optional<std::string> sent_attachment_path(face::Texts& texts, const fs::path& media_dir,
                                                std::string_view direction, std::string_view body) {
  // Only sent messages get a path; any other direction ends here, before the body is parsed.
  if (direction != "out") return std::nullopt;
  auto descriptor = descriptor_members(body);
  if (!descriptor) return std::nullopt;
  const std::string blob_id = string_member(*descriptor, "blob_id");
  if (blob_id.empty()) return std::nullopt;
  fs::path file = texts.media_path(media_dir, blob_id);
  std::error_code ec;
  // With the error_code overload a missing file answers false and does not throw, so a blob
  // without its file simply has no path.
  if (!fs::is_regular_file(file, ec)) return std::nullopt;
  return base::lossy_utf8(file.string());
}

base::Result<std::string, std::string> read_attachment_data_url_in(Backend& backend,
                                                                   std::string_view path) {
  // Stays in this scope because inline_preview takes it by pointer. A missing history key is no
  // refusal here: the call gets null and its result decides the answer.
  std::optional<face::MediaKey> key;
  if (backend.history_key) key = backend.face().texts().media_key(*backend.history_key);
  fs::path file = TRY(attachment_within(attachments_dir(backend), fs::path(path)));
  auto preview = backend.face().texts().inline_preview(key ? &*key : nullptr, file);
  if (!preview) {
    return base::fail(fail_text(preview.error() == face::MediaError::Io
                                    ? kAttachmentFileNotFound
                                    : kAttachmentUndecryptable));
  }
  // A successful call may still carry no picture: the variant then holds the reason. This branch
  // must return before std::get below, which would throw on it.
  if (auto* refused = std::get_if<face::PreviewNotShown>(&*preview))
    return base::fail(preview_refusal(*refused));
  const auto& shown = std::get<face::PreviewShown>(*preview);
  return data_url(shown.mime, shown.content.view());
}

base::Result<std::string, std::string> read_attachment_data_url(const AppHandle& app,
                                                                std::string_view path) {
  // The closure owns a copy of the path, so it does not depend on how long the caller's view
  // lives.
  return locked_on_blocking_pool(app, [path = std::string(path)](Backend& backend) {
    return read_attachment_data_url_in(backend, path);
  });
}

base::Result<void, std::string> save_attachment_as(AppState& state, std::string_view src,
                                                   std::string_view dest) {
  auto backend = state.lock();
  // Must precede the media_key call below, which dereferences the history key.
  if (!backend->history_key) return base::fail(std::string("locked"));
  fs::path file = TRY(attachment_within(attachments_dir(*backend), fs::path(src)));
  // A plain file is written only where the person pointed the save dialog in this run (always
  // an absolute path), never where the page chose by itself.
  const std::string_view target = base::trim(dest);
  const bool content = base::ascii_lower(target.substr(0, 10)) == "content://";
  // A blank destination is let through on purpose of order: save_attachment_to answers it with
  // kNoSaveDestination, which fits better than a missing pick.
  if (!target.empty() && !content &&
      !state.picked_files().picked(PickedFiles::Dialog::Save, target))
    return base::fail(fail_text(kSaveDestinationNotPicked));
  return attachment_save::save_attachment_to(
      backend->face().texts(), backend->face().texts().media_key(*backend->history_key), file,
      dest);
}

base::Result<std::string, std::string> read_image_data_url(AppState& state, std::string_view path) {
  // Comes before stat, so for a path that was not picked the answer does not tell whether the file
  // exists.
  if (!state.picked_files().picked(PickedFiles::Dialog::Open, path))
    return base::fail(fail_text(kFileNotPicked));
  const fs::path file(path);
  struct stat facts {};
  if (::stat(file.c_str(), &facts) != 0) return base::fail(fail_text(kAttachmentFileNotFound));
  if (uint64_t(facts.st_size) > kMaxImageBytes) return base::fail(fail_text(kImageOver3Mb));
  auto mime = image_mime(file);
  if (!mime) return base::fail(fail_text(kImageKindNeeded));
  base::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return base::fail(fail_text(kImageUnreadable));
  // The limit is given again because the file may have grown since stat.
  auto content = base::read_up_to(fd.get(), kMaxImageBytes);
  if (!content) return base::fail(fail_text(kImageUnreadable));
  // The extension chose the MIME type, and the content has to agree with it: a GIF renamed to .png
  // is refused, not sent under a wrong type.
  if (!begins_as(*mime, *content)) return base::fail(fail_text(kImageKindNeeded));
  return data_url(*mime, *content);
}

}  // namespace app_lib
