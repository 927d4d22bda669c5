// The one extra trusted root for unpinned clients: a PEM file named by TAVRIN_TLS_CA_FILE,
// read into process state at first use and changed afterwards only through set_tls_ca_file,
// so that nothing writes the environment while other threads read it. Guarded by a
// process-wide read-write lock.
#pragma once

#include <optional>
#include <string>

namespace messenger_relay_client {

// The path in force; nothing when unset or empty.
std::optional<std::string> tls_ca_file();
void set_tls_ca_file(std::optional<std::string> path);

// The PEM text of the file in force, read at each call; empty when unset, missing, unreadable
// or larger than any file of one root certificate.
std::string tls_ca_pem();

}  // namespace messenger_relay_client
