// A second core for tests of two cores: started by a test as
// `ostrel_second_core USER [Key=Value ...]`, it enters a network namespace
// of its own linked to the test's (second_core_network.h), makes the
// assembled core of sip:USER@ostrel.test and carries out the command lines
// it reads on stdin, writing event lines on stdout (second_core_driver.h).
// It ends at "quit" or when stdin closes.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "second_core_driver.h"
#include "second_core_network.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s USER [Key=Value ...]\n", argv[0]);
    return 2;
  }
  const std::string refusal = second_core::EnterLinkedNetwork();
  if (!refusal.empty()) {
    second_core::Emit("failed " + refusal);
    return 1;
  }
  second_core::Driver driver(argv[1], std::vector<std::string>(argv + 2, argv + argc));
  const std::string why = driver.Refusal();
  if (!why.empty()) {
    second_core::Emit("failed " + why);
    return 1;
  }
  second_core::Emit("ready");
  for (std::string line; std::getline(std::cin, line) && driver.Handle(line);) {
  }
  return 0;
}
