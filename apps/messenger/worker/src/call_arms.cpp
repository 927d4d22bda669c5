// Job 21: one call signal sent to a contact. Only a failure is reported; a failed signal is
// not tried again.
#include "arm_support.h"
#include "messenger_app/calls/call_send.h"

namespace messenger_app::runtime::arms {

namespace {
// Sets a failed call signal apart from other failures that arrive as the same SyncFailed event.
constexpr std::string_view kCallSignalPrefix = "call signal: ";
}  // namespace

// The build is not used: the signal goes out through a direct call with the job's own target, so
// this arm is installed whatever services exist.
void add_call_arms(JobArms& arms, const ArmBuild&) {
  install<jobs::CallSend>(arms, [](JobContext& ctx, jobs::CallSend& job) {
    auto sent = run_race(ctx.race, [&](std::stop_token stop) {
      return calls::cached_send_call_signal(ctx.db, ctx.history_key, job.target.relay,
                                            job.target.transport,
                                            {.contact_id = job.contact_id,
                                             .chat_id = job.chat_id,
                                             .contact_mailbox = job.contact_mailbox,
                                             .own_mailbox = job.own_mailbox,
                                             .text = job.signal},
                                            stop);
    });
    // Ends silently both when the race was cancelled and when the signal went out; past this line
    // `sent` surely holds an error to read.
    if (!sent || *sent) return;
    ctx.report(UiEvent{events::SyncFailed{
        job.chat_id, std::string(kCallSignalPrefix) + messaging::debug(sent->error())}});
  });
}

}  // namespace messenger_app::runtime::arms
