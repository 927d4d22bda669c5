/*
 * Hashes a message to a point of the curve's prime-order subgroup. group_hash runs BLAKE2s over
 * kUrs followed by the message, decodes the digest as a compressed point and multiplies by the
 * cofactor. Many digests are no point, so find_group_hash retries with a counter byte, while
 * diversify_hash makes one attempt and passes the failure on.
 */
#include "sapling/group_hash.h"

#include <string_view>
#include <vector>

#include "sapling/blake2s.h"

namespace sapling {
namespace {

// The uniform random string fixed by the MPC randomness beacon, as its 64 ASCII characters.
constexpr std::string_view kUrs = "096b36a5804bfacef1691e173c366a47ff5ba84a44f26ddd7e8d9f79d5b42df0";
constexpr Personalization kDiversifyDomain = {'Z', 'c', 'a', 's', 'h', '_', 'g', 'd'};

}  // namespace

std::optional<Point> group_hash(const Personalization& domain, std::span<const uint8_t> message) {
  std::vector<uint8_t> input(kUrs.begin(), kUrs.end());
  input.insert(input.end(), message.begin(), message.end());
  const auto digest = blake2s_256(domain, input);
  const auto point = Point::from_bytes(digest);
  if (!point) return std::nullopt;
  // Clearing the cofactor removes any small-order part; a point that consisted of nothing else
  // becomes the identity and is refused.
  const Point q = point->mul_by_cofactor();
  if (q.is_identity()) return std::nullopt;
  return q;
}

std::optional<Point> find_group_hash(const Personalization& domain,
                                     std::span<const uint8_t> message) {
  std::vector<uint8_t> input(message.begin(), message.end());
  // Reserves the trailing counter byte. The first counter from 0 that gives a point wins, so the
  // result is fixed by the domain and message.
  input.push_back(0);
  for (int i = 0; i < 256; ++i) {
    input.back() = uint8_t(i);
    if (auto point = group_hash(domain, input)) return point;
  }
  return std::nullopt;
}

std::optional<Point> diversify_hash(std::span<const uint8_t, 11> diversifier) {
  return group_hash(kDiversifyDomain, diversifier);
}

}  // namespace sapling
