// What the files of job arms share: how the table is built (the services, the settings and the
// poll handlers, kept by every arm for the worker's life), the installation of one arm for its
// payload type, the service call of a running race and the reports of failed sends. Worker
// thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string_view>
#include <utility>
#include <variant>

#include "messenger_app/messaging/chat_status.h"
#include "messenger_app/messaging/messaging_error.h"
#include "messenger_app/mls/outbox.h"
#include "messenger_app/worker/accepted_send.h"
#include "messenger_app/worker/device_service.h"
#include "messenger_app/worker/group_service.h"
#include "messenger_app/worker/job_arms.h"
#include "messenger_app/worker/job_rules.h"
#include "messenger_app/worker/mls_service.h"
#include "messenger_app/worker/outgoing_file.h"
#include "messenger_app/worker/service_call.h"

namespace messenger_app::messaging {
struct InboundHandlers;
struct StoredRow;
}  // namespace messenger_app::messaging

namespace messenger_app::runtime::arms {

struct ArmBuild {
  std::shared_ptr<const WorkerServices> services;
  ArmSettings settings;
  std::shared_ptr<const messaging::InboundHandlers> handlers;  // what a poll hands on
};

// Installs `arm` for the jobs of payload type T.
template <class T, class Arm>
void install(JobArms& arms, Arm arm) {
  arms[kTagOf<T>] = [arm = std::move(arm)](JobContext& ctx, Job& job) {
    arm(ctx, std::get<T>(job.kind));
  };
}

// Installs `owner`'s member `method` for the jobs of payload type T; the table shares `owner`.
template <class T, class Owner>
void install(JobArms& arms, std::shared_ptr<Owner> owner, void (Owner::*method)(JobContext&, T&)) {
  install<T>(arms, [owner = std::move(owner), method](JobContext& ctx, T& job) {
    ((*owner).*method)(ctx, job);
  });
}

inline ServiceCall service_call(JobContext& ctx, const RelayTarget& target, std::stop_token stop) {
  return ServiceCall{.db = ctx.db,
                     .history_key = ctx.history_key,
                     .attachments_dir = ctx.attachments_dir,
                     .relay = target.relay,
                     .transport = target.transport,
                     .stop = std::move(stop)};
}

// One attempt at a journalled group message (send_record.h). A file's uploads the file first
// (from `picked`, else its kept copy) until a relay took it, each that no relay took waiting
// in the worker's list on the one-to-one schedule. Then its first sends the message and keeps
// the copies no relay took, a later one sends those copies again; either way its entry, its
// row and its copies settle in one transaction, and while copies stay kept the next attempt
// waits in the worker's list as well. Reported as a send.
void send_group_message(JobContext& ctx, const RelayTarget& target, AcceptedSend message,
                        OutgoingFile picked, GroupService* groups, const ArmSettings& settings);

// One attempt at a journalled MLS group text (send_record.h): its first seals it and keeps the
// payload in one transaction, each sends that payload to the members still to take it; those
// who did leave its record, and while some are left the next attempt waits in the worker's list
// on the one-to-one schedule. Reported as a send.
void send_mls_text(JobContext& ctx, const RelayTarget& target, AcceptedSend message,
                   MlsService* mls, const ArmSettings& settings);

// SendFailed with the error's failure code and debug text.
void report_send_failed(JobContext& ctx, std::string_view chat_id, std::string_view message_id,
                        const messaging::MessagingError& error);
// Reports `failed`, after its line "[send] code=<code> detail=<detail>" on standard error.
void report_send_failed(JobContext& ctx, events::SendFailed failed);

// One RowsArrived for each chat that `stored` names, in the order the chats first come, with
// its rows in the order they were written, each once (a row a round changed twice).
void report_arrived_rows(JobContext& ctx, std::span<const messaging::StoredRow> stored);

// Whether the staged `file` of a send still opens as a regular file; to be asked after the
// send's jitter, right before the file is read. One that does not (deleted or renamed since the
// pick, a directory, a pipe, which is never opened to wait for a writer) fails as itself, not
// as a store failure of the read: `fail_row` leaves the send's row "Failed", and the send is
// reported failed with code internal and kOutgoingFileUnreadable.
bool outgoing_file_opens(JobContext& ctx, const OutgoingFile& file, std::string_view chat_id,
                         std::string_view message_id, const std::function<void()>& fail_row);

// One queued MLS control sent one to one to its member.
using DeliverControl = std::function<messaging::Result<messaging::ChatStatus>(
    const mls::OutgoingItem& item, std::stop_token stop)>;
// The queued MLS controls, oldest first, each sent through `deliver` under its own race. An
// item leaves the outbox only once a relay took it; a cancelled race ends the drain, and every
// item not sent stays queued in its order for the next drain. False when a race ended
// cancelled.
bool drain_mls_outbox(JobContext& ctx, const DeliverControl& deliver);

// The device-list publication (job 38), also run by a sync that finds the list due: this
// device's prekeys at the account mailbox (their outcome is not looked at), then this device
// joined into the account's list. A "device list due" mark read before the join is cleared
// when the join went out. Nothing when a race ended cancelled; else whether it went out.
std::optional<bool> publish_own_device_list(JobContext& ctx, DeviceService& devices,
                                            const RelayTarget& target);

// Jobs 3, 4 and 25.
void add_send_arms(JobArms& arms, const ArmBuild& build);
// Jobs 5, 6 and 7.
void add_sync_arms(JobArms& arms, const ArmBuild& build);
// Jobs 8 to 11.
void add_contact_arms(JobArms& arms, const ArmBuild& build);
// Jobs 12 to 20.
void add_group_arms(JobArms& arms, const ArmBuild& build);
// Job 21.
void add_call_arms(JobArms& arms, const ArmBuild& build);

}  // namespace messenger_app::runtime::arms
