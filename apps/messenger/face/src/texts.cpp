// The core's own texts and files (one-to-one sends, their retries and deletes, attachments).
#include "families.h"

namespace messenger_app::face {
namespace {

class CoreTexts final : public Texts {};

}  // namespace

Texts& core_texts() {
  static CoreTexts family;
  return family;
}

}  // namespace messenger_app::face
