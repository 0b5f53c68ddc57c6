// Every test of this program runs in a network namespace of its own (one
// process per test under ctest), entered before any thread exists.
#include "private_network.h"

namespace {

testing::Environment* const g_network = testing::AddGlobalTestEnvironment(new PrivateNetwork);

}  // namespace
