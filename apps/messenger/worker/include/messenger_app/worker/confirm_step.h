// The pending on-chain confirmations at work: one check of one entry (re-armed every 60 s up to
// 20 checks, kept in the store meanwhile, and followed by the old identity's tombstone when a
// rotation's new registration is proven) and the repeated deactivation of a rotation whose
// tombstone did not go out. Both run on the worker thread, between jobs or inside a job of
// data scope 0, with the worker's own store connection.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "messenger_app/worker/pending_confirm.h"
#include "messenger_app/worker/registration_service.h"
#include "messenger_app/worker/ui_event.h"
#include "messenger_app/worker/worker_main.h"

namespace messenger_app::runtime {

inline constexpr std::string_view kNothingToDeactivate =
    "деактивировать нечего: ротации, чья новая регистрация подтверждена, а надгробие не "
    "разослано, нет";

// The first 12 characters of a transaction id, all of a shorter one.
std::string short_txid(std::string_view txid);

// One check of `entry`: stored first, then proven through its door; a retryable miss re-arms
// it in ctx.pending_confirms for 60 s later, the 20th miss gives up, and every other outcome
// drops it from memory and from the store. Answers the RegistrationConfirm to send.
UiEvent confirm_step(JobContext& ctx, RegistrationService& service, PendingConfirm entry);

// Broadcasts the tombstone of a rotation whose new registration is confirmed (stage 2),
// through `gateway`; otherwise answers kNothingToDeactivate.
UiEvent deactivation_step(JobContext& ctx, RegistrationService& service, std::string_view network,
                          std::string_view gateway, const TransportConfig& transport);

// confirm_step as the worker loop's hook for due entries.
ConfirmStep confirm_step_hook(std::shared_ptr<RegistrationService> service);

}  // namespace messenger_app::runtime
