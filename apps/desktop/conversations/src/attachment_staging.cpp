#include "app_lib/conversations/attachment_staging.h"

#include <optional>
#include <system_error>

#include "app_lib/app_state.h"
#include "base/placeholder.h"
#include "base/utf8.h"
#include "messenger_app/face/texts.h"
#include "picked_content/picked_content.h"
#include "refusal.h"

namespace app_lib {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kFileScheme = "file://";
constexpr std::string_view kSystemPrefixes[] = {"/etc/", "/sys/", "/proc/", "/root/", "/boot/"};

// The canonical form (links and relative parts resolved), or the path as given when it cannot
// be resolved (a missing file, say).
fs::path resolved(const fs::path& path) {
  std::error_code error;
  fs::path canonical = fs::canonical(path, error);
  return error ? path : canonical;
}

// Whether `path` is `root` or lies inside it, by whole components: "/a/bc" is not inside "/a/b".
bool within(const fs::path& path, const fs::path& root) {
  auto inner = path.begin();
  for (const fs::path& part : root) {
    if (part.empty()) continue;  // the empty last component of a root written with a slash
    if (inner == path.end() || *inner != part) return false;
    ++inner;
  }
  return true;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The local path of a "file://" reference: its host empty or "localhost", its path
// percent-decoded (a "%" not followed by two hex digits stays as it is), query and fragment
// left out. Nothing for a remote host or a path that names no file (a NUL byte in it).
std::optional<std::string> local_path_of(std::string_view reference) {
  std::string_view rest = reference.substr(kFileScheme.size());
  size_t host_end = rest.find_first_of("/?#");
  std::string host = base::ascii_lower(rest.substr(0, std::min(host_end, rest.size())));
  if (!host.empty() && host != "localhost") return std::nullopt;
  if (host_end == std::string_view::npos) return std::string("/");
  rest = rest.substr(host_end);
  rest = rest.substr(0, std::min(rest.find_first_of("?#"), rest.size()));
  std::string path;
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '%' && i + 2 < rest.size() && hex_digit(rest[i + 1]) >= 0 &&
        hex_digit(rest[i + 2]) >= 0) {
      path.push_back(char(hex_digit(rest[i + 1]) * 16 + hex_digit(rest[i + 2])));
      i += 2;
    } else {
      path.push_back(rest[i]);
    }
  }
  if (path.empty()) path.push_back('/');
  if (path.find('\0') != std::string::npos) return std::nullopt;
  return base::lossy_utf8(path);
}

}  // namespace

std::string picked_display_name(std::string_view picked) {
  std::string path(picked);
  if (picked.starts_with(kFileScheme)) path = local_path_of(picked).value_or("");
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return picked_content::describe(path).name;
}

std::string unreadable_pick(std::string_view picked) {
  return base::with_value(kPickUnreadable, picked_display_name(picked));
}

bool refuses_unreadable_pick(std::string_view refusal) {
  return refusal.starts_with(kPickUnreadable.substr(0, kPickUnreadable.find("{}")));
}

std::vector<fs::path> app_protected_roots(const Backend& backend) {
  std::vector<fs::path> roots{backend.state_dir, backend.profile_dir};
  for (const StandbySession& session : backend.standby) roots.push_back(session.dir);
  return roots;
}

base::Result<void, std::string> send_path_exfil_guard(std::string_view path,
                                                      std::span<const fs::path> protected_roots) {
  const fs::path target = resolved(fs::path(path));
  for (const fs::path& root : protected_roots)
    if (within(target, resolved(root))) return refusal(kInternalFileRefused);
  const std::string text = target.string();
  for (std::string_view prefix : kSystemPrefixes)
    if (text.starts_with(prefix)) return refusal(kSystemFileRefused);
  return base::ok();
}

base::Result<StagedPick, std::string> stage_picked_attachment(
    messenger_app::face::OutgoingStaging& staging, std::string_view picked,
    std::span<const fs::path> protected_roots, const PickedFiles& dialog_picks) {
  // A recording save_voice kept: the page knows it by its id, never by a path.
  if (picked.starts_with(kStagedVoicePrefix)) {
    auto file = staging.staged_voice(picked.substr(kStagedVoicePrefix.size()));
    if (!file) return refusal(kStagedVoiceMissing);
    return StagedPick(staging.hold(std::move(*file)));
  }
  if (!picked.starts_with(kFileScheme)) {
    if (!dialog_picks.picked(PickedFiles::Dialog::Open, picked)) return refusal(kFileNotPicked);
    TRY(send_path_exfil_guard(picked, protected_roots));
    if (!picked_content::opens_as_regular_file(picked)) return base::fail(unreadable_pick(picked));
    return StagedPick(staging.hold(fs::path(picked)));
  }
  auto local = local_path_of(picked);
  if (!local) return refusal(kPickNotLocal);
  if (!dialog_picks.picked(PickedFiles::Dialog::Open, *local)) return refusal(kFileNotPicked);
  TRY(send_path_exfil_guard(*local, protected_roots));
  auto copy = staging.copy_in(fs::path(*local));
  if (!copy) return base::fail(unreadable_pick(picked));
  // The copy's own path, so that the copy can be wiped even when its name is not UTF-8.
  return StagedPick(staging.hold(std::move(*copy)));
}

}  // namespace app_lib
