// The tests of this program run each in a network namespace of its own with
// its own sysfs (one process per test under ctest), so that the line of the
// registrar test sees only the link that test makes.
#include "private_network.h"

namespace {

testing::Environment* const g_network = testing::AddGlobalTestEnvironment(new PrivateNetwork);

}  // namespace
