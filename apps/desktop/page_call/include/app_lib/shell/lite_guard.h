// The command gate between the page and the dispatcher: every call passes through unchanged,
// in the order of arrival, and the dispatcher's answer is the gate's answer.
#pragma once

#include "app_lib/shell/page_call.h"

namespace app_lib::lite {

PageCallHandler guard(PageCallHandler dispatcher);

}  // namespace app_lib::lite
