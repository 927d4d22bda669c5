// What a job arm lends a worker service for one call: the worker's own store connection and
// keys, the job's relay and transport, and the stop token of the running race. Borrowed
// references that live for the call only; worker thread.
#pragma once

#include <filesystem>
#include <stop_token>
#include <string_view>

#include "messenger_app/messaging/history.h"
#include "messenger_relay_client/transport_config.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::runtime {

struct ServiceCall {
  messenger_store::EncryptedDb& db;
  const messaging::HistoryKey& history_key;
  const std::filesystem::path& attachments_dir;
  std::string_view relay;  // the job's relay base; empty for jobs that carry none
  // The job's transport, already replaced by the worker's transport policy when it has one.
  const messenger_relay_client::TransportConfig& transport;
  std::stop_token stop;  // the race's token; never raised for jobs of data scope 0
};

}  // namespace messenger_app::runtime
