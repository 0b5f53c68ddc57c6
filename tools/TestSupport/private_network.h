// A network namespace of the test program's own, entered before any test
// and before any thread exists (a new mount namespace requires that), with
// its own sysfs so that the link monitor sees only the test's interfaces.
// Tests skip with NetworkRefusal() when the namespaces are refused.
#ifndef PRIVATE_NETWORK_H
#define PRIVATE_NETWORK_H

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <string>

// Empty once the namespaces were made, else why they were refused.
inline std::string& NetworkRefusal() {
  static std::string refusal = "not entered";
  return refusal;
}

class PrivateNetwork : public testing::Environment {
 public:
  void SetUp() override {
    if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0 ||
        mount("none", "/", "none", MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("sysfs", "/sys", "sysfs", 0, nullptr) != 0) {
      NetworkRefusal() = std::strerror(errno);
      return;
    }
    NetworkRefusal().clear();
  }
};

#endif
