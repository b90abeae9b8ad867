/*
 * Defines a namespace-scope flashing state, zero-initialised as a static object.
 */
#include "flash/hid/HidFlashingState.h"

namespace vornix::hid {

HidFlashingState flashingState{};

} // namespace vornix::hid
