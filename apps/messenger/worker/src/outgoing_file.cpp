/*
 * Owns the path of a staged outgoing copy, handing it to the wipe when the owner is destroyed or
 * takes another's path by move.
 */
#include "messenger_app/worker/outgoing_file.h"

#include "messenger_app/media/outgoing_staging.h"

namespace messenger_app::runtime {

OutgoingFile& OutgoingFile::operator=(OutgoingFile&& other) noexcept {
  if (this != &other) {
    wipe();
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

OutgoingFile::~OutgoingFile() { wipe(); }

void OutgoingFile::wipe() {
  if (!path_.empty()) media::wipe_outgoing_temp_if_ours(path_);
  path_.clear();
}

}  // namespace messenger_app::runtime
