/*
 * Decides whether a relay source that names a network label and perhaps a genesis belongs to the
 * chain this build is tied to. The installed profiles are read when a value is built and, for a
 * retired genesis, again while wording a refusal; the verdict itself rests on the value's own
 * fields. A refusal carries plain strings, which display turns into one line ending in a bracketed
 * kind.
 */
#include "messenger_app/swarm_routing/build_chain.h"

#include "base/utf8.h"
#include "messenger_gateway_client/chain_profiles.h"
#include "messenger_registration/network_label.h"

namespace messenger_app::swarm_routing {
namespace {

constexpr std::string_view kTestnetLabel = "testnet";

bool same_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && base::ascii_lower(a) == base::ascii_lower(b);
}

}  // namespace

std::string display(const ChainBindRefusal& r) {
  switch (r.kind) {
    case ChainBindRefusal::Kind::ForeignNetwork:
      return r.subject + ": цепь «" + r.offered + "» чужая этой сборке — сборка привязана к " +
             r.build + " [ForeignNetwork]";
    case ChainBindRefusal::Kind::ForeignGenesis:
      return r.subject + ": genesis " + r.offered + " — не цепь этой сборки, сборка привязана к " +
             r.build + " [ForeignGenesis]";
    case ChainBindRefusal::Kind::BuildChainUnnamed:
      return r.subject + ": у этой сборки (" + r.build +
             ") genesis не назван — принимать нечем сверять [BuildChainUnnamed]";
  }
  return r.subject;
}

// A genesis without an installed profile still gives a bound chain; only its name falls back to a
// placeholder, which appears in descriptions and never in the comparison.
BuildChain BuildChain::for_genesis(std::string_view genesis) {
  auto profile = messenger_gateway_client::testnet_profile_for(genesis);
  return bound(std::string(kTestnetLabel), profile ? profile->label : "неназванная выкладка",
               std::string(genesis));
}

// Only the first accepted profile counts; a list offering the genesis of a second one is refused.
BuildChain BuildChain::of_build() {
  const auto& accepted = messenger_gateway_client::chain_profiles().accepted();
  if (accepted.empty()) return no_chain();
  return for_genesis(accepted.front().genesis_hex);
}

std::optional<ChainBindRefusal> BuildChain::admits(std::string_view subject, std::string_view label,
                                                   std::optional<std::string_view> genesis) const {
  using Kind = ChainBindRefusal::Kind;
  switch (kind_) {
    case BuildChain::Kind::NoChain:
      return std::nullopt;
    case BuildChain::Kind::Unnamed:
      return ChainBindRefusal{Kind::BuildChainUnnamed, std::string(subject), {}, label_};
    case BuildChain::Kind::Bound:
      break;
  }
  // The label is checked first, so an offer with both label and genesis wrong is reported as
  // ForeignNetwork.
  if (!messenger_registration::network_label::network_labels_agree(label, label_))
    return ChainBindRefusal{Kind::ForeignNetwork, std::string(subject),
                            std::string(base::trim(label)), describe()};
  // Without a genesis the agreeing label is enough. A present but blank one is still compared.
  if (!genesis) return std::nullopt;
  std::string_view offered = base::trim(*genesis);
  // Only the offered side is trimmed, so genesis_ must be stored without surrounding white space.
  if (same_ignoring_ascii_case(offered, genesis_)) return std::nullopt;
  std::string text(offered);
  if (auto retired = messenger_gateway_client::retired_testnet_profile_for(offered))
    text += " (" + retired->label + ", отставлена сбросом)";
  return ChainBindRefusal{Kind::ForeignGenesis, std::string(subject), std::move(text), describe()};
}

std::string BuildChain::describe() const {
  switch (kind_) {
    case Kind::NoChain:
      return "никакой цепи (сборка разработчика)";
    case Kind::Bound:
      return label_ + " · " + name_ + " · genesis " + genesis_;
    case Kind::Unnamed:
      return label_ + " (genesis не назван)";
  }
  return label_;
}

}  // namespace messenger_app::swarm_routing
