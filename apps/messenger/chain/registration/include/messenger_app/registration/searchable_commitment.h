// The commitment an on-chain registration record is found by: for every record kind the 32
// bytes that follow its kind byte (a tombstone's are the commitment it retires). Pure function;
// any thread.
#pragma once

#include "messenger_registration/record.h"

namespace messenger_app::registration {

messenger_registration::record::Hash32 searchable_commitment(
    const messenger_registration::record::OnchainRecord& record);

}  // namespace messenger_app::registration
