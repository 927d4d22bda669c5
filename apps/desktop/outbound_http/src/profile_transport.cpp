#include "app_lib/outbound_http/profile_transport.h"

#include "messenger_app/face/session.h"

namespace app_lib::outbound_http {

TransportConfig profile_transport(Session& session, Profile& db) {
  return session.relays().profile_transport(db);
}

TransportConfig prefer_profile(Session& session, Profile& db, const TransportConfig& fallback) {
  TransportConfig own = profile_transport(session, db);
  return own.use_proxy || own.proxy_required ? own : fallback;
}

TransportConfig worker_transport(Session& session, Profile& db, const TransportConfig& base) {
  if (session.profiles().enforced_room(db)) return base;
  TransportConfig own = profile_transport(session, db);
  TransportConfig out = base;
  out.proxy_url = std::move(own.proxy_url);
  out.use_proxy = own.use_proxy;
  out.proxy_required = own.proxy_required;
  return out;
}

}  // namespace app_lib::outbound_http
