// The desktop tests run in a network of their own: the sign-in tests add
// the line's link and start the registrar there, and the core's link
// monitor sees only that link.
#include "private_network.h"

namespace {
testing::Environment* const g_network = testing::AddGlobalTestEnvironment(new PrivateNetwork);
}  // namespace
