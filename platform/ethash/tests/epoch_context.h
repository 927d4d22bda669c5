// An epoch context owned by a test, destroyed with its holder; shared by this library's tests.
#pragma once

#include <memory>

#include "ethash/ethash.h"

namespace ethash_test {

struct DestroyEpochContext {
  void operator()(ethash::EpochContext* c) const { ethash_destroy_epoch_context(c); }
};
using OwnedEpochContext = std::unique_ptr<ethash::EpochContext, DestroyEpochContext>;

}  // namespace ethash_test
