// The second core's own network: a namespace entered before any thread,
// with its own sysfs (its link monitor sees its own interface alone), tied
// to the starting test's namespace by a veth pair. The test's end carries
// no address, only a route to ours, so the test's own core still sees one
// interface with an address; the test's addresses answer over the pair.
#ifndef SECOND_CORE_NETWORK_H
#define SECOND_CORE_NETWORK_H

#include <string>

namespace second_core {

// The pair's ends: ours in the second core's namespace, the test's in the
// namespace of the process that started the program.
constexpr const char* kOwnEnd = "osc1";
constexpr const char* kTestEnd = "osc0";
constexpr const char* kOwnAddress = "10.7.2.2";
// The test's network the second core reaches over the pair.
constexpr const char* kTestNetwork = "10.7.0.0/24";

// Empty once the program sits in its own namespace, linked; else what failed.
std::string EnterLinkedNetwork();

}  // namespace second_core

#endif
