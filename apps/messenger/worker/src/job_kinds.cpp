// A job's constructor from each of its 43 kinds, compiled apart from its moves and destructor:
// together they took one file over nine seconds of compilation.
#include <utility>

#include "messenger_app/worker/job.h"

namespace messenger_app::runtime {

// The payload comes by value, so a kind that can only be moved can still be handed in. The
// constraint keeps this one-argument constructor from matching types that are not kinds. Naming
// the alternative with in_place_type builds exactly that kind, with none of the variant's own
// conversions choosing between similar ones.
template <class Payload>
  requires job_detail::kIsKind<Payload, Job::Kind>
Job::Job(Payload payload) : kind(std::in_place_type<Payload>, std::move(payload)) {}

// The template's body is visible only in this file, so these explicit instantiations are what
// other files link against. A kind added to Job::Kind needs its own line here: without one, code
// that builds a Job from it compiles and then fails at link time.
template Job::Job(jobs::RefreshMailbox);
template Job::Job(jobs::Wipe);
template Job::Job(jobs::ResumePendingSends);
template Job::Job(jobs::SendMsg);
template Job::Job(jobs::SendFile);
template Job::Job(jobs::Sync);
template Job::Job(jobs::SyncAll);
template Job::Job(jobs::ProbeRelay);
template Job::Job(jobs::AcceptContact);
template Job::Job(jobs::AcceptChangedKey);
template Job::Job(jobs::DeclineContact);
template Job::Job(jobs::Publish);
template Job::Job(jobs::GroupSend);
template Job::Job(jobs::GroupSendFile);
template Job::Job(jobs::GroupSync);
template Job::Job(jobs::GroupDistribute);
template Job::Job(jobs::GroupRekey);
template Job::Job(jobs::ChannelRegister);
template Job::Job(jobs::ChannelPost);
template Job::Job(jobs::ChannelPostFile);
template Job::Job(jobs::ChannelSync);
template Job::Job(jobs::CallSend);
template Job::Job(jobs::MdRegister);
template Job::Job(jobs::MdSync);
template Job::Job(jobs::MlsCreate);
template Job::Job(jobs::MlsSend);
template Job::Job(jobs::MlsRemove);
template Job::Job(jobs::PublishRegistrationLayer);
template Job::Job(jobs::RegistrationConfirmAgain);
template Job::Job(jobs::ResumeRegistrationConfirms);
template Job::Job(jobs::RegistrationRegister);
template Job::Job(jobs::RegistrationResolve);
template Job::Job(jobs::PaymentBalance);
template Job::Job(jobs::RegistrationHistory);
template Job::Job(jobs::PaymentHistory);
template Job::Job(jobs::NetworkRelays);
template Job::Job(jobs::RelayStake);
template Job::Job(jobs::RelayDereg);
template Job::Job(jobs::PublishDeviceList);
template Job::Job(jobs::CoverPing);
template Job::Job(jobs::RotateIdentity);
template Job::Job(jobs::RetryDeactivation);
template Job::Job(jobs::Shutdown);

}  // namespace messenger_app::runtime
