/*
 * Answers questions about a job from its tag or payload, and orders the jobs that wait.
 * JobQueues::receive appends a job to queued unless it is of a coalesced kind that already waits
 * there. JobQueues::pick chooses the next one: a wipe first, then resumed jobs, then priority
 * kinds, then the oldest. A wipe reads the scope table to decide which jobs ahead of it are
 * dropped.
 */
#include "messenger_app/worker/job_rules.h"

#include <algorithm>
#include <array>

#include "messenger_app/groups/group_state.h"
#include "messenger_app/worker/mls_service.h"

namespace messenger_app::runtime {

namespace {

// Indexed by bare tag numbers, unlike the lists below, which use kTagOf: a kind whose tag changes
// needs its number moved here by hand.
constexpr std::array<uint8_t, kJobKinds> kScopes = [] {
  std::array<uint8_t, kJobKinds> scopes{};  // 7, 11, 17, 22, 27 to 42 and the wipe: none
  for (uint8_t tag : {0, 5, 6, 12, 13, 14, 15, 16, 23, 24, 25, 26}) scopes[tag] = kScopeAll;
  for (uint8_t tag : {2, 3, 4, 8, 9, 10, 21}) scopes[tag] = kScopeMessages | kScopeContacts;
  for (uint8_t tag : {18, 19, 20}) scopes[tag] = kScopeMessages;
  return scopes;
}();

template <size_t N>
bool listed(const std::array<uint8_t, N>& tags, uint8_t tag) {
  return std::ranges::find(tags, tag) != tags.end();
}

}  // namespace

// A tag past the table gets the full scope, and so never reads outside the array.
uint8_t job_scope(uint8_t tag) { return tag < kJobKinds ? kScopes[tag] : kScopeAll; }

bool coalesced_on_receipt(uint8_t tag) {
  return listed(std::array<uint8_t, 3>{kTagOf<jobs::SyncAll>, kTagOf<jobs::GroupSync>,
                                       kTagOf<jobs::CoverPing>},
                tag);
}

bool priority_job(uint8_t tag) {
  return listed(std::array<uint8_t, 8>{kTagOf<jobs::SendMsg>, kTagOf<jobs::SendFile>,
                                       kTagOf<jobs::AcceptContact>, kTagOf<jobs::AcceptChangedKey>,
                                       kTagOf<jobs::GroupSend>, kTagOf<jobs::GroupSendFile>,
                                       kTagOf<jobs::ChannelPost>, kTagOf<jobs::ChannelPostFile>},
                tag);
}

bool allowed_during_rotation_recovery(uint8_t tag) {
  return listed(std::array<uint8_t, 5>{kTagOf<jobs::RefreshMailbox>, kTagOf<jobs::AcceptContact>,
                                       kTagOf<jobs::AcceptChangedKey>, kTagOf<jobs::DeclineContact>,
                                       kTagOf<jobs::Shutdown>},
                tag);
}

uint8_t wipe_scope(const jobs::Wipe& wipe) {
  return WipeChoice{wipe.messages, wipe.contacts, wipe.groups}.scope();
}

// Points into the job itself, so a write changes what the job will use, and the pointer must not
// outlive the job or a change of its kind. Kinds with neither member give null.
TransportConfig* job_transport(Job& job) {
  return std::visit(
      [](auto& payload) -> TransportConfig* {
        if constexpr (requires { payload.target.transport; }) {
          return &payload.target.transport;
        } else if constexpr (requires { payload.transport; }) {
          return &payload.transport;
        } else {
          return nullptr;
        }
      },
      job.kind);
}

std::optional<SendRef> send_of(const Job& job) {
  if (const auto* text = std::get_if<jobs::SendMsg>(&job.kind))
    return SendRef{text->message.chat_id, text->message.message_id};
  if (const auto* file = std::get_if<jobs::SendFile>(&job.kind))
    return SendRef{file->message.chat_id, file->message.message_id};
  // A group send stores its row before it goes out, so a wipe that cuts it short must find it.
  if (const auto* text = std::get_if<jobs::GroupSend>(&job.kind))
    return SendRef{groups::group_chat_id(text->group_id), text->message_id};
  if (const auto* file = std::get_if<jobs::GroupSendFile>(&job.kind))
    return SendRef{file->message.chat_id, file->message.message_id};
  if (const auto* text = std::get_if<jobs::MlsSend>(&job.kind))
    return SendRef{mls_chat_id(text->group_id), text->message_id};
  return std::nullopt;
}

void JobQueues::receive(Job job) {
  uint8_t tag = job.tag();
  // The newer job is the one dropped; the waiting one keeps its place and its payload.
  if (coalesced_on_receipt(tag) &&
      std::ranges::any_of(queued, [tag](const Job& other) { return other.tag() == tag; }))
    return;
  queued.push_back(std::move(job));
}

JobQueues::Picked JobQueues::pick() {
  Picked picked;
  auto wipe =
      std::ranges::find_if(queued, [](const Job& job) { return job.tag() == kTagOf<jobs::Wipe>; });
  if (wipe != queued.end()) {
    uint8_t choices = wipe_scope(std::get<jobs::Wipe>(wipe->kind));
    std::deque<Job> kept;
    // Only jobs ahead of the wipe are weighed against its choices. Those behind it were received
    // later and stay, in order.
    for (auto ahead = queued.begin(); ahead != wipe; ++ahead) {
      if (job_scope(ahead->tag()) & choices) {
        picked.dropped.push_back(std::move(*ahead));
      } else {
        kept.push_back(std::move(*ahead));
      }
    }
    picked.job = std::move(*wipe);
    std::move(std::next(wipe), queued.end(), std::back_inserter(kept));
    queued = std::move(kept);
    return picked;
  }
  std::deque<Job>* from = &queued;
  auto next = queued.begin();
  if (!resumed.empty()) {
    from = &resumed;
    next = resumed.begin();
  } else {
    // With Sync, SendMsg and SendFile waiting, the picks are SendMsg, SendFile, then Sync.
    next = std::ranges::find_if(queued, [](const Job& job) { return priority_job(job.tag()); });
    if (next == queued.end()) next = queued.begin();
  }
  if (next == from->end()) return picked;
  picked.job = std::move(*next);
  // The iterator belongs to the deque that from points to, so the erase must go through it.
  from->erase(next);
  return picked;
}

}  // namespace messenger_app::runtime
