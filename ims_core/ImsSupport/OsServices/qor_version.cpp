// The product's version texts from the header the build writes.
#include "qor_version.h"

#include "qor_version_build.h"

namespace {

constexpr char kUserAgent[] = "Ostrel/" QOR_PRODUCT_VERSION;
constexpr char kUserAgentWithCommit[] = "Ostrel/" QOR_PRODUCT_VERSION " (" QOR_PRODUCT_COMMIT ")";

}  // namespace

const char* Qor_ProductVersion() { return QOR_PRODUCT_VERSION; }

const char* Qor_ProductCommit() { return QOR_PRODUCT_COMMIT; }

const char* Qor_ProductUserAgent() {
  return sizeof(QOR_PRODUCT_COMMIT) > 1 ? kUserAgentWithCommit : kUserAgent;
}
