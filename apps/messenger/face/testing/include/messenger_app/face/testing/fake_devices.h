// A stand-in for devices and linking (the account's devices, their list, linking a new one): each
// operation records its call and answers what the test set. Used by one thread at a time.
#pragma once

#include "messenger_app/face/devices.h"

namespace messenger_app::face::testing {

class FakeDevices : public Devices {};

}  // namespace messenger_app::face::testing
