// Registers the shared ServiceManager of the message tests.
#include "message_world.h"

static ::testing::Environment* const kWorld =
    ::testing::AddGlobalTestEnvironment(new message_test::WorldEnvironment);
