/*
 * Links a new device to an existing account. pairing_begin makes the offer on the joining side,
 * pairing_old_respond answers it from a device with an open store, pairing_finish accepts that
 * answer, and pairing_complete creates the profile from the accepted enrollment. The answer can
 * also travel through a file picked in a dialog. The link and the enrollment stay in the backend
 * between calls, so the joining side must begin, finish and complete in that order.
 */
#include "app_lib/pairing.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "app_lib/account_kind.h"
#include "app_lib/app_state.h"
#include "app_lib/backup_file.h"
#include "app_lib/page_refusal.h"
#include "app_lib/picked_files.h"
#include "app_lib/profile_creation.h"
#include "app_lib/profile_registry.h"
#include "app_lib/rooms.h"
#include "app_lib/state_root.h"
#include "app_lib/unlock_steps.h"
#include "base/file_io.h"
#include "base/utf8.h"
#include "messenger_app/face/devices.h"
#include "messenger_app/face/profiles.h"

namespace app_lib {
namespace {

namespace face = messenger_app::face;

std::string bad_answer() {
  return page_refusal(face::Error{.kind = face::DevicesError::BadPairingAnswer});
}

// The form of a donor's answer: the donor's pairing key in 64 hexadecimal digits, a colon and
// the sealed payload in hexadecimal, within what an answer file may hold.
bool answer_shaped(std::string_view text) {
  // The shortest text that passes has 66 characters: 64 key digits, the colon and one payload
  // digit. Uppercase hexadecimal is refused. The size test comes first because the index and the
  // iterators after it rely on the text being long enough.
  constexpr size_t kKeyDigits = 64;
  const auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
  return text.size() > kKeyDigits + 1 && text.size() <= kMaxAnswerFileBytes &&
         text[kKeyDigits] == ':' && std::all_of(text.begin(), text.begin() + kKeyDigits, hex) &&
         std::all_of(text.begin() + kKeyDigits + 1, text.end(), hex);
}

// The text of an answer file: a regular file (a pipe or a device is not waited on) read no
// further than the cap allows; nothing for anything else.
std::optional<std::string> read_answer_file(const std::string& path) {
  // O_NONBLOCK matters at the open itself: opening a FIFO that has no writer would otherwise hang
  // before fstat could tell that it is not a regular file.
  base::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat st {};
  if (!file.valid() || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      uint64_t(st.st_size) > kMaxAnswerFileBytes)
    return std::nullopt;
  // The file can grow between fstat and this read. Asking for one byte more than the cap tells a
  // file that has passed it from one that fills it exactly.
  auto bytes = base::read_up_to(file.get(), kMaxAnswerFileBytes + 1);
  if (!bytes || bytes->size() > kMaxAnswerFileBytes) return std::nullopt;
  std::string text(base::as_text(*bytes));
  if (!base::valid_utf8(text)) return std::nullopt;
  return text;
}

}  // namespace

std::string pairing_begin(AppState& state) {
  auto backend = state.lock();
  // A new start replaces the earlier link and drops its enrollment, so an enrollment accepted for
  // an old offer cannot be completed with the new link.
  backend->pairing_link = backend->face().devices().start_link();
  backend->accepted_enrollment.reset();
  return backend->pairing_link->offer();
}

base::Result<PairingResp, std::string> pairing_old_respond(AppState& state, std::string_view code) {
  auto backend = state.lock();
  if (!backend->db) return base::fail(std::string("locked"));
  auto answer = backend->face().devices().answer_pairing(*backend->db, base::trim(code));
  if (!answer) return refuse(answer.error());
  return PairingResp{.sas = std::move(answer->sas), .response = std::move(answer->reply)};
}

base::Result<std::string, std::string> pairing_finish(AppState& state, std::string_view response) {
  auto backend = state.lock();
  if (!backend->pairing_link) return base::fail(std::string(kPairingNotStarted));
  auto accepted = backend->pairing_link->accept_answer(base::trim(response));
  if (!accepted) return refuse(accepted.error());
  // Reached only when the new answer was accepted. A refused answer returns above and leaves an
  // enrollment accepted earlier in place.
  backend->accepted_enrollment.reset();
  backend->accepted_enrollment.emplace(std::move(accepted->enrollment));
  return std::move(accepted->sas);
}

base::Result<void, std::string> pairing_save_answer(AppState& state, std::string_view path,
                                                    std::string_view response) {
  const std::string target(path);
  if (target.find('\0') != std::string::npos ||
      !state.picked_files().picked(PickedFiles::Dialog::Save, target))
    return base::fail(std::string(kFileNotPicked));
  const std::string_view answer = base::trim(response);
  if (!answer_shaped(answer)) return base::fail(std::string(kPairingBadCode));
  if (!backup_file::write_backup_destination(target, base::as_bytes(answer)))
    return base::fail(std::string(kAnswerFileNotWritten));
  return base::ok();
}

base::Result<std::string, std::string> pairing_finish_file(AppState& state, std::string_view path) {
  const std::string source(path);
  // open() in read_answer_file stops at the first NUL, so a path with one inside could open
  // another file than the one looked up among the picked paths.
  if (source.find('\0') != std::string::npos ||
      !state.picked_files().picked(PickedFiles::Dialog::Open, source))
    return base::fail(std::string(kFileNotPicked));
  // The file is read before pairing_finish takes the state lock, so a slow disk does not hold up
  // other users of the state.
  const std::optional<std::string> text = read_answer_file(source);
  if (!text) return base::fail(bad_answer());
  return pairing_finish(state, *text);
}

base::Result<void, std::string> pairing_complete(AppState& state, std::string_view password,
                                                 std::string_view network) {
  auto backend = state.lock();
  auto [id, dir] =
      allocate_profile_slot(backend->face().profiles(), backend->keystore, backend->state_dir);
  if (backend->face().profiles().profile_exists(dir))
    return base::fail(std::string(kPairingProfileExists));
  // The count is taken before register_room adds the new entry: with two profiles in the registry
  // the label is "Профиль 3".
  const std::string label =
      "Профиль " + std::to_string(read_registry(backend->face().profiles(), backend->keystore,
                                                backend->state_dir)
                                      .profiles.size() +
                                  1);
  std::error_code ignored;  // a directory that cannot be made fails the creation below
  std::filesystem::create_directories(dir, ignored);

  if (!backend->accepted_enrollment) return base::fail(std::string(kPairingNotAccepted));
  // A refused creation keeps the enrollment for a retry.
  const face::LinkEnrollment& enrollment = *backend->accepted_enrollment;
  face::Devices& devices = backend->face().devices();
  auto created = devices.create_linked_profile(
      backend->keystore, dir, given_password(base::trim(password)), network_of(network), enrollment,
      backend->pairing_link.get(),
      descriptor_inputs_for(backend->face().profiles(), enrollment.account_kind, 1));
  if (!created) return refuse(created.error());

  // The reference enrollment points into accepted_enrollment, so nothing below may use it. Both
  // are cleared only after the creation succeeded, and completing again needs a new pairing.
  backend->pairing_link.reset();
  backend->accepted_enrollment.reset();
  TRY(make_active(*backend, dir, std::move(created).value()));
  TRY(register_room(backend->face().profiles(), backend->keystore, backend->state_dir, id, label,
                    base::trim(network), "", ""));
  // A list that cannot go out now (no relay yet) is marked due: the worker's next sync
  // publishes it.
  auto queued = backend->unlock_steps.queue_device_list_publish(*backend);
  // By now the profile is created, active and registered, so a failure to queue or to mark the
  // list goes to stderr and the pairing still succeeds.
  if (!queued) {
    report_device_list_not_queued(queued.error());
    if (auto marked = devices.mark_device_list_due(*backend->db); !marked)
      report_device_list_not_queued(page_refusal(marked.error()));
  }
  return base::ok();
}

void report_device_list_not_queued(std::string_view error) {
  // The length is passed explicitly because a string_view need not end in a NUL.
  std::fprintf(stderr, "[devices] список устройств НЕ поставлен на публикацию: %.*s\n",
               int(error.size()), error.data());
}

}  // namespace app_lib
