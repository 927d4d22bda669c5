// Jobs 8 to 11: a contact request accepted or declined, a contact's changed key accepted (the
// only job that answers its poster directly), and the prekey publication with the mailbox's
// registration. The trust jobs are one store operation each, run without a race.
#include "arm_support.h"
#include "messenger_app/messaging/changed_identity.h"
#include "messenger_app/messaging/contact_trust.h"
#include "messenger_app/publication/key_publication.h"
#include "messenger_app/registration/prekey_notes.h"
#include "messenger_app/worker/failure_texts.h"

namespace messenger_app::runtime::arms {

namespace {

void accept_changed_key(JobContext& ctx, jobs::AcceptChangedKey& job,
                        const std::shared_ptr<GroupService>& groups) {
  auto tell_groups = [&](messenger_store::EncryptedDb& db,
                         std::string_view contact_id) -> messaging::Result<void> {
    if (!groups) return {};
    return groups->note_key_changed(db, contact_id);
  };
  auto accepted = messaging::accept_changed_identity(ctx.db, job.contact_id, tell_groups);
  // A poster that stopped waiting has closed its end: the reply is dropped.
  (void)job.reply.send(key_acceptance_reply(ctx.db, job.contact_id, accepted));
}

void publish(JobContext& ctx, jobs::Publish& job) {
  // Data scope 0: the race never ends cancelled and the publication runs to its end.
  auto published = run_race(ctx.race, [&](std::stop_token stop) {
    return messaging::cached_publish(ctx.db, job.target.transport, job.own_mailbox, stop);
  });
  (void)report_bundle_publish(ctx.db, job.own_mailbox, *published,
                              registration::prekey_publish_error_ru, ctx.events);
}

}  // namespace

void add_contact_arms(JobArms& arms, const ArmBuild& build) {
  // Outcomes of accepting and declining are seen in the contact list only; the answer tells the
  // poster the list can be read again. A poster that stopped waiting has closed its end.
  install<jobs::AcceptContact>(arms, [](JobContext& ctx, jobs::AcceptContact& job) {
    (void)messaging::accept_contact_request(ctx.db, job.contact_id);
    (void)job.reply.send(TrustReply());
  });
  install<jobs::AcceptChangedKey>(
      arms, [groups = build.services->groups](JobContext& ctx, jobs::AcceptChangedKey& job) {
        accept_changed_key(ctx, job, groups);
      });
  install<jobs::DeclineContact>(arms, [](JobContext& ctx, jobs::DeclineContact& job) {
    (void)messaging::decline_contact_request(ctx.db, job.contact_id, ctx.history_key,
                                             ctx.attachments_dir);
    (void)job.reply.send(TrustReply());
  });
  install<jobs::Publish>(arms, [](JobContext& ctx, jobs::Publish& job) { publish(ctx, job); });
}

}  // namespace messenger_app::runtime::arms
