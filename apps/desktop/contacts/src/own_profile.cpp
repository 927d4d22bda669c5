/*
 * Reads and writes the open profile's own card, and decides which strings may serve as a profile
 * picture. A write checks the picture and cuts the texts before it takes the state lock, so a
 * refused picture never reaches the database. With no profile open, reading gives empty fields
 * while writing fails with "locked". Whatever visibility a caller passes, the stored one is
 * "nobody".
 */
#include "app_lib/contacts/own_profile.h"

#include <algorithm>
#include <array>

#include "app_lib/app_state.h"
#include "app_lib/page_refusal.h"
#include "base/utf8.h"
#include "messenger_app/face/contacts.h"

namespace app_lib {
namespace {

constexpr std::string_view kVisibilityNobody = "nobody";

constexpr std::array<std::string_view, 3> kImagePrefixes = {
    "data:image/jpeg;base64,", "data:image/png;base64,", "data:image/webp;base64,"};

// Blanks and line breaks are outside this set, so picture data such as "AA AA" is refused.
bool base64_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/' || c == '=';
}

}  // namespace

// Gives the reason for refusing a picture, or nullopt when it may be kept. An empty string passes
// and stands for no picture. The size limit counts the whole data URL, prefix included, and is
// checked first, so an oversized string gets that answer whatever it holds.
std::optional<std::string_view> avatar_image_refusal(std::string_view avatar_img) {
  if (avatar_img.empty()) return std::nullopt;
  if (avatar_img.size() > kAvatarImageBytes) return kAvatarTooLarge;
  for (std::string_view prefix : kImagePrefixes) {
    if (!avatar_img.starts_with(prefix)) continue;
    const std::string_view data = avatar_img.substr(prefix.size());
    if (!data.empty() && std::all_of(data.begin(), data.end(), base64_character))
      return std::nullopt;
    // No prefix begins another, so once one has matched and its data failed, the rest cannot
    // match.
    break;
  }
  return kAvatarNotImage;
}

ProfileView get_profile(AppState& state) {
  auto backend = state.lock();
  ProfileView view;
  if (backend->db) {
    auto card = backend->face().contacts().own_profile(*backend->db);
    view = {.name = std::move(card.name),
            .avatar = std::move(card.avatar),
            .avatar_img = std::move(card.avatar_img),
            .visibility = std::move(card.visibility),
            .key_label = backend->face().contacts().own_key_label(*backend->db)};
  }
  // Covers both a closed profile and a card stored without a visibility.
  if (view.visibility.empty()) view.visibility = kVisibilityNobody;
  return view;
}

base::Result<void, std::string> set_profile(AppState& state, std::string_view name,
                                            std::string_view avatar, std::string_view avatar_img,
                                            std::string_view /*visibility: always "nobody"*/) {
  if (auto refusal = avatar_image_refusal(avatar_img)) return base::fail(std::string(*refusal));
  // Trimming comes before cutting, so blanks around the text do not use up its allowed characters.
  const std::string kept_name = base::first_chars(base::trim(name), kProfileNameChars);
  const std::string kept_avatar = base::first_chars(base::trim(avatar), kProfileAvatarChars);

  auto backend = state.lock();
  if (!backend->db) return base::fail(std::string("locked"));
  if (auto written = backend->face().contacts().set_own_profile(
          *backend->db, {.name = kept_name,
                         .avatar = kept_avatar,
                         .avatar_img = std::string(avatar_img),
                         .visibility = std::string(kVisibilityNobody)});
      !written)
    return refuse(written.error());
  return base::ok();
}

}  // namespace app_lib
