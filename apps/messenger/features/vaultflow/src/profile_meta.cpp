/*
 * Loads and saves the profile's metadata as indented JSON in a private file. SecretTextForm
 * carries secret text between JSON strings and SecretBytes, and the plain copies made on the way
 * are wiped.
 */
#include "messenger_app/vaultflow/profile_meta.h"

#include "base/encoding.h"
#include "json/pretty.h"
#include "messenger_app/vaultflow/private_file.h"

namespace messenger_app::vaultflow {

void SecretTextForm::write(wire_json::Writer& w, const base::SecretBytes& text) {
  w.string(base::as_text(text.view()));
}

base::Result<void, wire_json::JsonError> SecretTextForm::read(wire_json::Reader& r,
                                                              base::SecretBytes& text) {
  std::string decoded;
  auto result = r.read_string(decoded);
  // Runs even when the read failed, so text is overwritten either way and the caller must go by
  // the result. The copy comes first because the wipe then clears the decoded string.
  text = base::SecretBytes(base::as_bytes(decoded));
  base::wipe(decoded.data(), decoded.size());
  return result;
}

std::string to_hex(base::ByteView bytes) { return base::to_hex(bytes); }

Result<ProfileMeta> read_profile_meta(const std::filesystem::path& profile_dir) {
  const std::filesystem::path path = profile_dir / kProfileMetaFile;
  auto content = read_private_file(path);
  if (!content) return base::fail(AppError::io_at(path, content.error()));
  auto meta = wire_json::from_json<ProfileMeta>(content->view());
  // Unparsable content gets its own error kind, apart from the I/O error above, which names the
  // path.
  if (!meta) return base::fail(AppError::Kind::MetaInvalid);
  return std::move(meta).value();
}

Result<void> persist_profile_meta(const std::filesystem::path& profile_dir,
                                  const ProfileMeta& meta) {
  // Both texts may hold the on-disk key.
  std::string compact = wire_json::to_json(meta);
  std::string text = wire_json::indent(compact);
  base::wipe(compact.data(), compact.size());
  auto written = write_private_file(profile_dir / kProfileMetaFile, base::as_bytes(text));
  // Wiped before the result is checked, so a failed write leaves no key text behind either.
  base::wipe(text.data(), text.size());
  if (!written) return base::fail(written.error());
  restrict_to_owner(profile_dir / kProfileMetaFile);
  return base::ok();
}

std::optional<ProfileDescriptorV2> read_descriptor(const std::filesystem::path& profile_dir) {
  auto meta = read_profile_meta(profile_dir);
  // An unreadable or invalid file looks the same here as metadata without a descriptor.
  if (!meta) return std::nullopt;
  return std::move(meta->descriptor);
}

}  // namespace messenger_app::vaultflow
