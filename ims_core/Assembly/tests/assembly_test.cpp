// The assembly fills the slots of the components that are built and keeps
// what the base record already had; the installed product leaves empty only
// the slots of components not yet built.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core_text.h"
#include "qor_assembly.h"
#include "qor_sip_adapter.h"
#include "qor_string.h"

namespace {

// Tests the neighbour record in two ways, then the SIP adapter's URI functions. The first test
// hands in a local record that already holds BaseStart, whose address serves as a recognisable
// marker. The second installs the assembly, copies the resulting record out and walks it as an
// array of pointers, using names parsed from the header's text to report a null slot. The URI
// tests share no state: each creates its string handles, calls the adapter and destroys them.
T_Qor_Status BaseStart(T_Qor_ServiceManager) { return e_Qor_Status_Success; }

TEST(Assembly, FillsTheBuiltComponentsSlotsAndKeepsTheBase) {
  T_Qor_ServiceManagerNeighbours n{};
  n.pfnMessagingManagerStart = BaseStart;
  Qor_AssemblyFillNeighbours(&n);
  EXPECT_EQ(n.pfnMessagingManagerStart, BaseStart);
  EXPECT_NE(nullptr, n.pfnSipAdapterStart);
  EXPECT_NE(nullptr, n.pfnRegisterPUID);
  EXPECT_NE(nullptr, n.pfnMSManagerCreate);
  // A null record has to be tolerated; the test passes here simply by returning from the call.
  Qor_AssemblyFillNeighbours(nullptr);
}

// The slot names of the neighbour record in declaration order, from its header.
std::vector<std::string> SlotNames() {
  std::ifstream header(QOR_SERVICE_MANAGER_HEADER);
  std::stringstream text;
  text << header.rdbuf();
  const std::string all = text.str();
  // If this exact line is not in the text, begin is npos and substr throws std::out_of_range, so a
  // renamed struct or unreadable header fails the test.
  const size_t begin = all.find("struct T_Qor_ServiceManagerNeighbours {");
  const std::string body = all.substr(begin, all.find("\n};", begin) - begin);
  // Matches only members spelled as raw function pointers: "(*pfnRegisterPUID)" yields
  // pfnRegisterPUID.
  static const std::regex slot(R"(\(\*\s*(pfn\w+)\))");
  std::vector<std::string> names;
  for (std::sregex_iterator it(body.begin(), body.end(), slot), end; it != end; ++it)
    names.push_back((*it)[1]);
  return names;
}

// Slots whose component is not built yet, with that component.
const std::map<std::string, std::string> kNotYetBuilt = {};

TEST(Assembly, InstalledProductLeavesEmptyOnlyTheSlotsOfComponentsNotYetBuilt) {
  Qor_AssemblyInstall(nullptr);
  T_Qor_ServiceManagerNeighbours n{};
  Qor_ServiceManagerGetNeighbours(&n);
  // The copy in n is taken before this call, so the checks below work on local data alone.
  Qor_ServiceManagerSetNeighbours(nullptr);
  const std::vector<std::string> names = SlotNames();
  constexpr size_t kSlotCount = sizeof(n) / sizeof(void (*)());
  // Has to stop the test on a mismatch, because the loop uses one index for both the record and
  // names. With 8-byte pointers, a record of 80 bytes needs 10 names.
  ASSERT_EQ(kSlotCount, names.size()) << "every slot of the record is a function pointer";
  std::vector<std::string> empty;
  for (size_t i = 0; i < kSlotCount; ++i) {
    void (*slot)() = nullptr;
    std::memcpy(&slot, reinterpret_cast<const char*>(&n) + i * sizeof(slot), sizeof(slot));
    if (slot == nullptr && kNotYetBuilt.count(names[i]) == 0) empty.push_back(names[i]);
  }
  EXPECT_TRUE(empty.empty()) << "left empty by the product: " << ::testing::PrintToString(empty);
}

// The identity texts the controller reads from the configuration, as the
// adapter's URI parser sees them.
struct UriCase {
  const char* text;
  const char* other;
  // Concerns text alone; other is a valid URI in every row.
  bool valid;
  bool equal;
};
const UriCase kUriCases[] = {
    {"sip:alice@example.com", "<sip:alice@example.com>", true, true},
    {"sip:alice@Example.COM", "sip:alice@example.com", true, true},
    {"sip:Alice@example.com", "sip:alice@example.com", true, false},  // user part is exact
    {"sip:alice@example.com", "sip:bob@example.com", true, false},
    {"tel:+4915112345678", "tel:+4915112345678", true, true},
    {"alice", "sip:alice@example.com", false, false},
    {"", "sip:alice@example.com", false, false},
    {"sip:", "sip:alice@example.com", false, false},
};

TEST(AssemblyUriUtilities, ValidateAndCompareIdentityTextsAsUris) {
  for (const UriCase& c : kUriCases) {
    SCOPED_TRACE(c.text);
    T_Qor_HString hText = nullptr, hOther = nullptr;
    Qor_StringCreateFromAscii(c.text, &hText);
    Qor_StringCreateFromAscii(c.other, &hOther);
    EXPECT_EQ(c.valid, Qor_IsSuccess(Qor_SipUriValidateString(hText)));
    // Neither 0 nor 1, so the check below also proves that the comparison wrote its result, even
    // when it fails: "alice" must give a failure status and 0.
    T_Qor_Bool equal = 7;
    const T_Qor_Status status = Qor_SipUriCompareStrings(hText, hOther, &equal);
    EXPECT_EQ(c.valid, Qor_IsSuccess(status));
    EXPECT_EQ(c.equal ? 1 : 0, equal);
    Qor_StringDestroy(&hText);
    Qor_StringDestroy(&hOther);
  }
}

TEST(AssemblyUriUtilities, NullTextsAreRefused) {
  T_Qor_Bool equal = 0;
  T_Qor_HString hText = nullptr;
  Qor_StringCreateFromAscii("sip:a@b", &hText);
  EXPECT_EQ(e_Qor_Status_InvalidHandle, Qor_StatusCode(Qor_SipUriValidateString(nullptr)));
  EXPECT_EQ(e_Qor_Status_InvalidHandle,
            Qor_StatusCode(Qor_SipUriCompareStrings(hText, nullptr, &equal)));
  // The source is valid here, so the refusal can only come from the null target.
  EXPECT_EQ(e_Qor_Status_InvalidHandle, Qor_StatusCode(Qor_SipUriRewrite(hText, nullptr)));
  Qor_StringDestroy(&hText);
}

TEST(AssemblyUriUtilities, RewriteDropsTheDisplayNameAndBrackets) {
  const std::pair<const char*, const char*> kCases[] = {
      {"\"Alice\" <sip:alice@example.com>", "sip:alice@example.com"},
      {"sip:alice@example.com", "sip:alice@example.com"},
      {"tel:+4915112345678", "tel:+4915112345678"},
  };
  for (const auto& [in, out] : kCases) {
    T_Qor_HString hText = nullptr, hOut = nullptr;
    Qor_StringCreateFromAscii(in, &hText);
    // The target is passed by value, so it must exist as a string before the rewrite can fill it.
    Qor_StringCreateNullString(&hOut);
    EXPECT_EQ(e_Qor_Status_Success, Qor_SipUriRewrite(hText, hOut)) << in;
    EXPECT_EQ(out, AsciiOf(hOut)) << in;
    Qor_StringDestroy(&hText);
    Qor_StringDestroy(&hOut);
  }
}

}  // namespace
