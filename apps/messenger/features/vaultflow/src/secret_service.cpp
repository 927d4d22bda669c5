// The Secret Service backend of the keystore, through libsecret's binary-secret calls.
#include <libsecret/secret.h>

#include <string>

#include "messenger_app/vaultflow/keystore.h"

namespace messenger_app::vaultflow::keystore {

namespace {

constexpr const char* kSecretsBusName = "org.freedesktop.secrets";
constexpr int kProbeTimeoutMs = 2000;
constexpr const char* kContentType = "application/octet-stream";

// libsecret keeps using the schema by pointer, hence the static. With DONT_MATCH_NAME an item is
// found by its service and account attributes alone, whatever schema name it was stored under.
const SecretSchema* schema() {
  static const SecretSchema kSchema = {
      "org.freedesktop.Secret.Generic",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
  };
  return &kSchema;
}

// One call to the bus driver, answered within the probe time-out; nothing on any failure.
GVariant* ask_bus(GDBusConnection* bus, const char* method, GVariant* parameters,
                  const char* reply_type) {
  GError* error = nullptr;
  // The call consumes the floating parameters, so callers do not release them. A reply of a type
  // other than reply_type counts as an error and gives null.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
      parameters, G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE, kProbeTimeoutMs, nullptr,
      &error);
  g_clear_error(&error);
  return reply;
}

// True when a Secret Service is already running on this bus.
bool name_owned(GDBusConnection* bus) {
  GVariant* reply = ask_bus(bus, "NameHasOwner", g_variant_new("(s)", kSecretsBusName), "(b)");
  if (!reply) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

// Covers a service that is not running yet but that the bus can start on demand, as the first
// libsecret call would make it do.
bool name_activatable(GDBusConnection* bus) {
  GVariant* reply = ask_bus(bus, "ListActivatableNames", nullptr, "(as)");
  if (!reply) return false;
  bool found = false;
  GVariantIter* names = nullptr;
  g_variant_get(reply, "(as)", &names);
  const char* name = nullptr;
  // "&s" lends a pointer into the reply, so name is not freed and the reply is released only after
  // the loop.
  while (g_variant_iter_next(names, "&s", &name)) {
    if (std::string_view(name) == kSecretsBusName) found = true;
  }
  g_variant_iter_free(names);
  g_variant_unref(reply);
  return found;
}

// libsecret waits for D-Bus time-outs (25 s) when the bus has no Secret Service; this check
// answers within the probe time-out instead.
bool secret_service_reachable() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  g_clear_error(&error);
  if (!bus) return false;
  // The activatable list is asked for only when nobody owns the name.
  bool reachable = name_owned(bus) || name_activatable(bus);
  // The session bus connection is shared within the process; this drops just the reference taken
  // above.
  g_object_unref(bus);
  return reachable;
}

// Keeps no state: each operation probes the bus again, so a service that appears or goes away
// later is noticed. Entries are keyed by the fixed service name plus the account.
class SecretServiceKeystore final : public Keystore {
 public:
  std::optional<base::SecretBytes> get(std::string_view account) override {
    if (!secret_service_reachable()) return std::nullopt;
    // A string_view need not end in a NUL, which the C call requires.
    std::string name(account);
    GError* error = nullptr;
    SecretValue* value = secret_password_lookup_binary_sync(schema(), nullptr, &error, "service",
                                                            std::string(kService).c_str(),
                                                            "account", name.c_str(), nullptr);
    // Null covers both a failed lookup and no matching entry; error is set only for the first, and
    // clearing a null error does nothing.
    if (!value) {
      g_clear_error(&error);
      return std::nullopt;
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    // The bytes belong to value, so the secret is built before the reference is dropped.
    base::SecretBytes secret(base::ByteView(reinterpret_cast<const uint8_t*>(bytes), length));
    secret_value_unref(value);
    return secret;
  }

  bool set(std::string_view account, base::ByteView secret) override {
    if (!secret_service_reachable()) return false;
    std::string name(account);
    std::string label = std::string(kService) + " " + name;
    // secret_value_new copies the bytes, so the caller's buffer need not outlive the call.
    SecretValue* value = secret_value_new(reinterpret_cast<const gchar*>(secret.data()),
                                          static_cast<gssize>(secret.size()), kContentType);
    GError* error = nullptr;
    // An item with the same attributes in the default collection is updated, not duplicated. The
    // attribute pairs end with nullptr, and the temporary service string lives until the call
    // returns.
    gboolean stored = secret_password_store_binary_sync(
        schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value, nullptr, &error, "service",
        std::string(kService).c_str(), "account", name.c_str(), nullptr);
    secret_value_unref(value);
    g_clear_error(&error);
    return stored;
  }

  void remove(std::string_view account) override {
    if (!secret_service_reachable()) return;
    std::string name(account);
    GError* error = nullptr;
    // The outcome is dropped: a caller cannot tell a removed entry from one that was absent or
    // could not be cleared.
    secret_password_clear_sync(schema(), nullptr, &error, "service", std::string(kService).c_str(),
                               "account", name.c_str(), nullptr);
    g_clear_error(&error);
  }
};

}  // namespace

Keystore& system_keystore() {
  // Built on first use, once even with several threads, and shared by all callers for the life of
  // the process.
  static SecretServiceKeystore store;
  return store;
}

}  // namespace messenger_app::vaultflow::keystore
