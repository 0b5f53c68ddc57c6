// These tests run in a network of their own: the line's link and the
// registrar are made there, and the core's link monitor sees only them.
#include "private_network.h"

namespace {
testing::Environment* const g_network = testing::AddGlobalTestEnvironment(new PrivateNetwork);
}  // namespace
