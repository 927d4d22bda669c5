/*
 * Fills the table of callbacks through which the dispatch hands payloads to the features.
 * Functions that already fit are bound by address; MLS controls, proposals and snapshots pass
 * through adapters that reduce each feature's result to what the dispatch asks for. Nothing is
 * kept between calls: the database comes in with each one.
 */
#include "messenger_app/inbound_handlers/poll_handlers.h"

#include "messenger_app/attachments/attachment_download.h"
#include "messenger_app/group_membership/member_removal.h"
#include "messenger_app/group_membership/snapshots.h"
#include "messenger_app/groups/chain_gates.h"
#include "messenger_app/mls/control.h"
#include "messenger_app/mls/outbox.h"

namespace messenger_app::messaging {

namespace store = messenger_store;

namespace {

// The switch has no default, so a compiler can warn when an outcome is added without a mapping.
GroupProposalOutcome proposal_outcome(groups::removal::ProposalOutcome outcome) {
  switch (outcome) {
    case groups::removal::ProposalOutcome::Accepted:
      return GroupProposalOutcome::Accepted;
    case groups::removal::ProposalOutcome::Ignored:
      return GroupProposalOutcome::RefusedOrIgnored;
    case groups::removal::ProposalOutcome::Deferred:
      return GroupProposalOutcome::Wait;
    case groups::removal::ProposalOutcome::NotProposal:
      break;
  }
  return GroupProposalOutcome::NotAProposal;
}

// The refusal's text is not kept: a control that does not apply stays staged for a later try
// (a commit that came before its Welcome applies then), and so does one whose items find the
// outbox full.
bool apply_mls_ctrl(store::EncryptedDb& db, base::ByteView plain, std::string_view contact_id,
                    std::optional<std::string_view> contact_mailbox) {
  auto handled = mls::mls_handle_ctrl(db, plain, contact_id, contact_mailbox.value_or(""));
  // Items are pushed only after the control was handled; true needs both steps to succeed.
  return handled && mls::push_out(db, handled->items).has_value();
}

}  // namespace

InboundHandlers poll_handlers() {
  InboundHandlers handlers;
  handlers.apply_mls_ctrl = &apply_mls_ctrl;
  handlers.retry_attachments = &retry_attachments;
  handlers.accept_distribution = &groups::v2::accept_distribution;
  handlers.handle_group_proposal = [](store::EncryptedDb& db, base::ByteView plain,
                                      std::string_view account_mailbox,
                                      std::string_view contact_id) -> Result<GroupProposalOutcome> {
    // TRY returns a failure to the dispatch as an error, so it is not mistaken for NotAProposal.
    return proposal_outcome(
        TRY(groups::handle_group_proposal(db, plain, account_mailbox, contact_id)));
  };
  handlers.handle_group_snapshot = [](store::EncryptedDb& db, base::ByteView plain,
                                      std::string_view account_mailbox,
                                      std::string_view contact_id) {
    auto outcome = groups::handle_group_snapshot(db, plain, account_mailbox, contact_id);
    // False only for a snapshot still awaiting its signer's key. An error gives true, and testing
    // it first keeps the outcome from being read when there is none.
    return !outcome || *outcome != groups::SnapshotOutcome::AwaitsSignerKey;
  };
  return handlers;
}

}  // namespace messenger_app::messaging
