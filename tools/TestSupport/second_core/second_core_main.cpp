// A second core for tests of two cores: started by a test as
// `ostrel_second_core USER [Key=Value ...]`, it enters a network namespace
// of its own linked to the test's (second_core_network.h), makes the
// assembled core of sip:USER@ostrel.test and carries out the command lines
// it reads on stdin, writing event lines on stdout (second_core_driver.h).
// It ends at "quit" or when stdin closes.
// `ostrel_second_core --run PROGRAM [ARG ...]` enters the same network and
// becomes PROGRAM instead: a second desktop program, say, at that address.
// `ostrel_second_core --here USER ...` stays in the test's own network, a
// second program on the same host (its ports and address shared).
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "second_core_driver.h"
#include "second_core_network.h"

int main(int argc, char** argv) {
  const bool bHere = argc > 2 && std::strcmp(argv[1], "--here") == 0;
  if (bHere) --argc, ++argv;
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s [--here] USER [Key=Value ...] | --run PROGRAM [ARG ...]\n",
                 argv[0]);
    return 2;
  }
  const std::string refusal = bHere ? "" : second_core::EnterLinkedNetwork();
  if (!refusal.empty()) {
    second_core::Emit("failed " + refusal);
    return 1;
  }
  if (std::strcmp(argv[1], "--run") == 0 && argc > 2) {
    execv(argv[2], argv + 2);
    std::perror(argv[2]);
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
