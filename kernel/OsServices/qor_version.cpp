// The product's version texts from the header the build writes.
#include "qor_version.h"

#include "ostrel_build_version.h"

namespace {

constexpr char kUserAgent[] = "Ostrel/" OSTREL_VERSION;
constexpr char kUserAgentWithCommit[] = "Ostrel/" OSTREL_VERSION " (" OSTREL_COMMIT ")";

}  // namespace

const char* Qor_ProductVersion() { return OSTREL_VERSION; }

const char* Qor_ProductCommit() { return OSTREL_COMMIT; }

const char* Qor_ProductUserAgent() {
  return sizeof(OSTREL_COMMIT) > 1 ? kUserAgentWithCommit : kUserAgent;
}
