/*
 * Words a breach of a size limit in Russian, giving the measured size and the ceiling in vB.
 */
#include "messenger_onchain_pay/truc/truc_limit.h"

namespace messenger_onchain_pay::truc {

std::string display(const TrucLimit& limit) {
  const std::string measured = std::to_string(limit.measured_vbytes);
  const std::string ceiling = std::to_string(limit.limit_vbytes);
  // Any other kind is worded as a child transaction, for which the node refuses the package.
  if (limit.kind == TrucLimit::Kind::Transaction)
    return "TRUC: транзакция " + measured + " vB больше потолка " + ceiling +
           " vB — узел отвергнет её";
  return "TRUC: потомок " + measured + " vB больше потолка " + ceiling +
         " vB — узел отвергнет пакет";
}

}  // namespace messenger_onchain_pay::truc
