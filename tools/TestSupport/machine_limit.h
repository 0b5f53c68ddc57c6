// A test skipped for what this kernel or machine cannot have (an ESP
// transform, a PC/SC reader, a sound card) says so with MachineLimit();
// under CI every other skip fails the test, since it means the install step
// left out a peer program the test needs.
#ifndef OSTREL_TEST_MACHINE_LIMIT_H
#define OSTREL_TEST_MACHINE_LIMIT_H

#include <cstdlib>
#include <string>

// The words a skip message starts with when the machine is the reason.
inline constexpr const char* kMachineLimit = "this machine cannot: ";

inline std::string MachineLimit(const std::string& why) { return kMachineLimit + why; }

// CI runs with CI=true.
inline bool UnderCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

// Whether a skip with this message fails the test.
inline bool SkipFails(const std::string& message, bool bUnderCi) {
  return bUnderCi && message.find(kMachineLimit) == std::string::npos;
}

#endif
