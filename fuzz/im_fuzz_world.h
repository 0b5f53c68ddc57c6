// What the message fuzz targets share: the ServiceManager whose mutex and
// contact provider every message uses, made once, and the check that ends
// a run the moment a value comes back changed.
#ifndef IM_FUZZ_WORLD_H
#define IM_FUZZ_WORLD_H

#include <cstdlib>
#include <memory>

#include "controller_world.h"

inline void Require(bool condition) {
  if (!condition) __builtin_trap();
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static std::unique_ptr<controller_test::World> world;
  world = std::make_unique<controller_test::World>("");
  if (world->createStatus != e_Qor_Status_Success) std::abort();
  return 0;
}

#endif
