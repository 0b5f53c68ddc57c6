// The child-process runner under the kernel calls: exit statuses come back,
// arguments reach the child as they are, and a child that does not end in
// time is killed rather than waited for.
#include <errno.h>

#include "security_test_support.h"

namespace {

TEST(SecurityProcess, ReportsHowTheChildEnded) {
  const struct {
    const char* program;
    std::vector<std::string> args;
    T_Qor_UInt32 timeoutMs;
    int error;
    int exitStatus;
  } cases[] = {
      {"/bin/true", {}, 10000, 0, 0},
      {"/bin/false", {}, 10000, 0, 1},
      // One argument with a blank and a quote: no shell splits or reads it.
      {"/usr/bin/test", {"a b'c", "=", "a b'c"}, 10000, 0, 0},
      {"/usr/bin/test", {"a b'c", "=", "a"}, 10000, 0, 1},
      {"/nonexistent/tool", {}, 10000, ENOENT, 0},
      // Would run for a minute: killed at the bound and reaped.
      {"/bin/sleep", {"60"}, 50, ETIMEDOUT, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    int exitStatus = 0;
    EXPECT_EQ(Env_ProcessRun(c.program, c.args, nullptr, c.timeoutMs, &exitStatus), c.error);
    EXPECT_EQ(exitStatus, c.exitStatus);
  }
}

}  // namespace
