// Jobs 12 to 20: the group and channel jobs, each one raced call of its service reported as a
// send (SendStatus, SendFailed) or a sync (SyncCount, SyncFailed) under the group's or the
// channel's chat id. Channel register has data scope 0 and so always runs to its end. A file
// job's staged copy goes when its arm ends; a group file that no longer opens after the jitter
// fails its row as itself, as a one-to-one file does. The group sends are journalled
// (send_arms.cpp).
#include "arm_support.h"
#include "messenger_app/channels/channel_record.h"
#include "messenger_app/groups/group_state.h"

namespace messenger_app::runtime::arms {

namespace {

using messaging::ChatStatus;
using messaging::Result;

// Runs a send under the race and reports its status or failure; a cancelled race reports
// nothing.
template <class Step>
void raced_send(JobContext& ctx, std::string_view chat_id, std::string_view message_id,
                Step&& step) {
  std::optional<Result<ChatStatus>> sent = run_race(ctx.race, step);
  if (!sent) return;
  if (!*sent) {
    report_send_failed(ctx, chat_id, message_id, sent->error());
    return;
  }
  ctx.report(UiEvent{events::SendStatus{std::string(chat_id), std::string(message_id), **sent}});
}

// The same for a sync and its count.
template <class Step>
void raced_sync(JobContext& ctx, std::string_view chat_id, Step&& step) {
  std::optional<Result<size_t>> synced = run_race(ctx.race, step);
  if (!synced) return;
  if (!*synced) {
    ctx.report(
        UiEvent{events::SyncFailed{std::string(chat_id), messaging::debug(synced->error())}});
    return;
  }
  ctx.report(UiEvent{events::SyncCount{std::string(chat_id), uint64_t(**synced)}});
}

constexpr std::string_view kGroupsScope = "groups";

// The detail of a group sync that went on past groups whose upkeep failed; empty when none did.
std::string upkeep_failed(const std::vector<std::string>& failures) {
  if (failures.empty()) return {};
  std::string detail = "обслуживание групп не удалось: ";
  for (size_t i = 0; i < failures.size(); ++i) detail += (i ? "; " : "") + failures[i];
  return detail;
}

void add_groups(JobArms& arms, std::shared_ptr<GroupService> groups, const ArmSettings& settings) {
  install<jobs::GroupSend>(arms, [groups, settings](JobContext& ctx, jobs::GroupSend& job) {
    const std::string chat_id = groups::group_chat_id(job.group_id);
    send_group_message(ctx, job.target,
                       AcceptedSend{.contact_id = chat_id,
                                    .sender_id = job.own_mailbox,
                                    .chat_id = chat_id,
                                    .message_id = job.message_id,
                                    .text = job.text,
                                    .group_id = job.group_id},
                       OutgoingFile({}), groups.get(), settings);
  });
  install<jobs::GroupSendFile>(arms, [groups, settings](JobContext& ctx, jobs::GroupSendFile& job) {
    send_group_message(ctx, job.target, job.message, std::move(job.file), groups.get(), settings);
  });
  install<jobs::GroupSync>(arms, [groups](JobContext& ctx, jobs::GroupSync& job) {
    auto synced = run_race(ctx.race, [&](std::stop_token stop) {
      return groups->sync(service_call(ctx, job.target, std::move(stop)), job.own_mailbox,
                          job.owner_token.view());
    });
    if (!synced) return;
    if (!*synced) {
      ctx.report(UiEvent{
          events::SyncFailed{std::string(kGroupsScope), messaging::debug(synced->error())}});
      return;
    }
    report_arrived_rows(ctx, (*synced)->rows);
    ctx.report(UiEvent{events::SyncCount{std::string(kGroupsScope), uint64_t((*synced)->stored),
                                         upkeep_failed((*synced)->upkeep_failures)}});
  });
  install<jobs::GroupDistribute>(arms, [groups](JobContext& ctx, jobs::GroupDistribute& job) {
    raced_sync(ctx, groups::group_chat_id(job.group_id), [&](std::stop_token stop) {
      return groups->distribute(service_call(ctx, job.target, std::move(stop)), job.group_id,
                                job.own_mailbox);
    });
  });
  install<jobs::GroupRekey>(arms, [groups](JobContext& ctx, jobs::GroupRekey& job) {
    raced_sync(ctx, groups::group_chat_id(job.group_id), [&](std::stop_token stop) {
      return groups->rekey(service_call(ctx, job.target, std::move(stop)), job.group_id,
                           job.own_mailbox);
    });
  });
}

void add_channels(JobArms& arms, std::shared_ptr<ChannelService> channels) {
  install<jobs::ChannelRegister>(arms, [channels](JobContext& ctx, jobs::ChannelRegister& job) {
    raced_sync(ctx, channels::channel_chat(job.channel_id),
               [&](std::stop_token stop) -> Result<size_t> {
                 TRY(channels->register_channel(service_call(ctx, job.target, std::move(stop)),
                                                job.channel_id));
                 return size_t{0};
               });
  });
  // The job's message id labels the events only: the post stores its row under an id of its
  // own.
  install<jobs::ChannelPost>(arms, [channels](JobContext& ctx, jobs::ChannelPost& job) {
    raced_send(ctx, channels::channel_chat(job.channel_id), job.message_id,
               [&](std::stop_token stop) {
                 return channels->post(service_call(ctx, job.target, std::move(stop)),
                                       job.channel_id, job.text);
               });
  });
  install<jobs::ChannelPostFile>(arms, [channels](JobContext& ctx, jobs::ChannelPostFile& job) {
    const OutgoingFile file = std::move(job.file);
    raced_send(ctx, channels::channel_chat(job.channel_id), job.message_id,
               [&](std::stop_token stop) {
                 return channels->post_file(service_call(ctx, job.target, std::move(stop)),
                                            job.channel_id, file.path());
               });
  });
  install<jobs::ChannelSync>(arms, [channels](JobContext& ctx, jobs::ChannelSync& job) {
    raced_sync(ctx, channels::channel_chat(job.channel_id), [&](std::stop_token stop) {
      return channels->sync(service_call(ctx, job.target, std::move(stop)), job.channel_id);
    });
  });
}

}  // namespace

void add_group_arms(JobArms& arms, const ArmBuild& build) {
  if (build.services->groups) add_groups(arms, build.services->groups, build.settings);
  if (build.services->channels) add_channels(arms, build.services->channels);
}

}  // namespace messenger_app::runtime::arms
