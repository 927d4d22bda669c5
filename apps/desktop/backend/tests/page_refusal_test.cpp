/*
 * Checks the text a page shows for an error from the core, which pairs a kind with a detail
 * string. Both tests are tables of an error and its expected text, passed through the same
 * function. Between them they cover details shown unchanged, kinds that have wording of their own,
 * kinds that fall back to a short code, and wording followed by the detail.
 */
#include "app_lib/page_refusal.h"

#include <gtest/gtest.h>

#include "app_lib/app_state.h"
#include "app_lib/pairing.h"
#include "messenger_app/face/registration.h"

namespace app_lib {
namespace {

namespace face = messenger_app::face;

// A detail wins over the kind: Store with a detail shows that detail, while Store with an empty
// one shows the code store. Refused behaves the same way, across different error enums.
TEST(PageRefusal, TheCoresWordsStandElseTheKindsCode) {
  struct Case {
    face::Error error;
    std::string shown;
  };
  const Case cases[] = {
      {{face::GroupsError::Refused, "only the owner may remove a member"},
       "only the owner may remove a member"},
      {{face::GroupsError::Store, ""}, "store"},
      {{face::WalletError::Refused, ""}, "refused"},
      {{face::NetworkError::Store, "the store is locked"}, "the store is locked"},
  };
  for (const auto& [error, shown] : cases) EXPECT_EQ(page_refusal(error), shown);
}

// A send the core refused reads as the page has always read it.
TEST(PageRefusal, ARefusedSendReadsInThePagesWords) {
  // A kind with the same name in several enums needs a row for each: NoRelay appears under texts,
  // groups and devices and must read the same in all three.
  struct Case {
    face::Error error;
    // A view does not own its text, so the expected values must be literals or constants that
    // outlive the table.
    std::string_view shown;
  };
  // Rows with an empty detail pin the wording chosen by kind alone. Where a detail is given it is
  // either the whole text, as with send-queue-closed, or follows a prefix: BackupKeyRefused with
  // epoch 3 gives the prefix, a colon and epoch 3.
  const Case cases[] = {
      {{face::TextsError::NoRecipientMailbox, ""}, kNoRecipientMailbox},
      {{face::TextsError::NoRelay, ""}, kNoRelayConfigured},
      {{face::TextsError::StalePersonalInvite, ""}, kStalePersonalRelayInvite},
      {{face::TextsError::ContactRead, ""}, kSendContactRead},
      {{face::TextsError::ContactWrite, ""}, kSendContactWrite},
      {{face::TextsError::MediaNeedsApproval, ""}, kMediaNeedsApproval},
      {{face::TextsError::Refused, "send-queue-closed"}, "send-queue-closed"},
      {{face::TextsError::TooLong, "text-too-long size=2 limit=1"}, "text-too-long size=2 limit=1"},
      {{face::GroupsError::NoOwnMailbox, ""}, kPublishMailboxFirst},
      {{face::GroupsError::RemovedFromGroup, ""}, kRemovedFromGroup},
      {{face::GroupsError::NoRelay, ""}, kNoRelayConfigured},
      {{face::GroupsError::StalePersonalInvite, ""}, kStalePersonalRelayInvite},
      {{face::DevicesError::NoEnrollmentBundle, ""}, kPairingExportFailed},
      {{face::DevicesError::BadPairingCode, ""}, kPairingBadCode},
      {{face::DevicesError::Unlinked, ""}, face::kDeviceUnlinkedText},
      {{face::DevicesError::NoRelay, ""}, kNoRelayConfigured},
      {{face::DevicesError::BadPairingAnswer, ""}, kPairingBadAnswer},
      {{face::WalletError::NoPaymentLink, ""}, kNoPaymentLink},
      {{face::WalletError::NoGateway, ""}, face::kNoGatewayConfigured},
      {{face::WalletError::NoReceiveAddress, ""}, kNoReceiveAddress},
      {{face::WalletError::Locked, ""}, "locked"},
      {{face::WalletError::PaymentLinkUnreadable, "amount: not a number"}, "amount: not a number"},
      {{face::WalletError::NoTicket, ""}, kNoTavidTicket},
      {{face::WalletError::GarbledTicket, ""}, kGarbledTavidTicket},
      {{face::WalletError::GarbledNonce, ""}, kGarbledTavidNonce},
      // The personal relay's key: the page's words, then the store's.
      {{face::ProfilesError::RelayKeyUnreadable, "the store is locked"},
       "не удалось прочитать ключ хранилища реле: the store is locked"},
      {{face::ProfilesError::RelayKeyUnwritable, "the store is locked"},
       "не удалось сохранить ключ хранилища реле: the store is locked"},
      // A profile's creation, unlock, backup or restore: the core's words as they stand.
      {{face::ProfilesError::WrongPassword, "wrong password"}, "wrong password"},
      {{face::DevicesError::BackupKeyRefused, "epoch 3"},
       "сопряжение прервано, профиль не создан: epoch 3"},
  };
  for (const auto& [error, shown] : cases) EXPECT_EQ(page_refusal(error), shown);
}

}  // namespace
}  // namespace app_lib
