// Linking a new computer to an account. The new device starts a link (`pairing_begin`, its
// offer text), the donor answers it (`pairing_old_respond`, its code and answer text), the new
// device accepts the answer (`pairing_finish`, the same code) and, once the user has compared
// the codes, makes its profile from what the donor sent (`pairing_complete`). The link and the
// accepted enrollment live in the Backend's memory only. Every command holds the AppState lock
// for its whole run, key agreement, profile creation and activation included.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace app_lib {

class AppState;

inline constexpr std::string_view kPairingExportFailed = "не удалось экспортировать профиль";
inline constexpr std::string_view kPairingBadCode = "некорректный код связывания";
inline constexpr std::string_view kPairingBadAnswer = "некорректный ответ или SAS не совпал";
inline constexpr std::string_view kPairingNotStarted = "связывание не начато";
inline constexpr std::string_view kPairingProfileExists =
    "профиль уже существует на этом устройстве";
inline constexpr std::string_view kPairingNotAccepted =
    "нет данных связывания — сначала подтвердите SAS";
inline constexpr std::string_view kPairingBackupKeyRefused =
    "сопряжение прервано, профиль не создан: ";
inline constexpr std::string_view kAnswerFileNotWritten = "не удалось записать файл ответа";
// The largest answer file read: a donor's answer is about 200 KB.
inline constexpr uint64_t kMaxAnswerFileBytes = uint64_t(1) << 20;

// The donor's answer to the interface.
struct PairingResp {
  static constexpr std::string_view kJsonName = "PairingResp";
  std::string sas;
  std::string response;

  template <class V>
  void fields(V& v) {
    v("sas", sas);
    v("response", response);
  }
};

// New device: a fresh link, replacing any earlier one and dropping an accepted enrollment;
// the offer text. Works locked or not.
std::string pairing_begin(AppState& state);

// Donor: answers the offer with this profile's account material, certified for the new
// device (scope 3) with the backup key wrapped for it when this device has an identity, else
// the plain answer. "locked", kPairingExportFailed or kPairingBadCode; the donor records
// nothing.
base::Result<PairingResp, std::string> pairing_old_respond(AppState& state,
                                                           std::string_view code);

// New device: accepts the donor's answer for the pending link and keeps the enrollment; the
// code to compare. kPairingNotStarted, or the refusal's text with the link and an earlier
// enrollment kept.
base::Result<std::string, std::string> pairing_finish(AppState& state, std::string_view response);

// Donor: writes `response`, a donor's answer text, to `path`, which the save dialog must have
// answered in this run, so that the answer can be carried to the new computer as a file; a file
// that holds data is never written over. kFileNotPicked, kPairingBadCode for a text that is no
// answer, or kAnswerFileNotWritten.
base::Result<void, std::string> pairing_save_answer(AppState& state, std::string_view path,
                                                    std::string_view response);

// New device: pairing_finish with the answer read from `path`, a file the open dialog answered
// in this run. Only a regular file of at most kMaxAnswerFileBytes is read, and only as far as
// that; one that cannot be read, is larger or holds no text is refused as a bad answer.
base::Result<std::string, std::string> pairing_finish_file(AppState& state,
                                                           std::string_view path);

// New device: makes the linked profile from the accepted enrollment (no seed; this device's
// own identity as its "primary" account, the donor's certificate and backup key), makes it the
// active, registered profile of a group of its own and asks its worker to publish the
// account's device list. Failures before the profile is created change nothing and keep the
// enrollment for a retry.
base::Result<void, std::string> pairing_complete(AppState& state, std::string_view password,
                                                 std::string_view network);

// A device-list publication that could not be queued fails neither the linking nor an unlinking:
// this writes "[devices] список устройств НЕ поставлен на публикацию: " and `error` to standard
// error.
void report_device_list_not_queued(std::string_view error);

}  // namespace app_lib
