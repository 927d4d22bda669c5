#include "app_lib/network/token_acquisition.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <memory>

#include "app_lib/app_state.h"
#include "app_lib/network_operation.h"
#include "app_lib/page_refusal.h"
#include "messenger_app/face/session.h"

namespace app_lib {

namespace {

int64_t unix_now() { return std::max<int64_t>(int64_t(std::time(nullptr)), 0); }

// What the requests need, read under the lock.
struct IssueInputs {
  std::filesystem::path profile_dir;  // whose pool the batch is for
  std::unique_ptr<messenger_app::face::TokenIssue> issue;
};

base::Result<IssueInputs, std::string> read_inputs(AppState& state) {
  auto backend = state.lock();
  if (!backend->db) return base::fail(std::string("locked"));
  auto proving = backend->face().relays().token_issue(*backend->db, backend->onion_proxy());
  if (!proving && is_kind(proving.error(), messenger_app::face::NetworkError::NoProvingLayer))
    return base::fail(std::string(kTokensNeedRegistration));
  auto issue = TRY(worded(std::move(proving)));
  return IssueInputs{backend->profile_dir, std::move(issue)};
}

}  // namespace

uint64_t token_batch_size(uint64_t count) {
  return count == 0 ? 1 : std::min(count, kMaxTokenBatch);
}

base::Result<uint64_t, std::string> acquire_anti_spam_tokens(AppState& state, uint64_t count) {
  auto lease = TRY(begin_network_operation(state));
  IssueInputs inputs = TRY(read_inputs(state));
  if (inputs.issue->relay().empty()) return base::fail(std::string(kTokenRelayMissing));
  const uint64_t n = token_batch_size(count);

  auto batch = TRY(worded(inputs.issue->issue_tokens(n)));

  auto backend = state.lock();
  // Another identity opened meanwhile must not receive this one's tokens.
  if (!backend->is_open_profile(inputs.profile_dir)) return base::fail(std::string("locked"));
  TRY(worded(backend->face().relays().store_anti_spam_tokens(*backend->db, batch, unix_now())));
  return n;
}

}  // namespace app_lib
