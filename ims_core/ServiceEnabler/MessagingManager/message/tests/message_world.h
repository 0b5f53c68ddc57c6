// The world of the message tests: one ServiceManager for the whole program
// (its mutex and contact provider are every message's), contacts by URI,
// messages of each kind that release themselves, and bytes of streams.
#ifndef MESSAGE_WORLD_H
#define MESSAGE_WORLD_H

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "controller_world.h"
#include "core_text.h"
#include "line_adapter.h"
#include "qor_im_message_private.h"
#include "qor_memory.h"
#include "sip_wire_message.h"
#include "sipp_run.h"
#include "test_bytes.h"
#include "xml_lint.h"

namespace message_test {

using ::FromWire;
using ::OfflineAdapter;

class WorldEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    world = std::make_unique<controller_test::World>(
        LineAdapterConfig(linePort, proxyPort) +
        controller_test::Entry("MessagingUriListServiceUri", kListService));
    ASSERT_EQ(world->createStatus, e_Qor_Status_Success);
  }
  void TearDown() override {
    line.reset();
    world.reset();
  }
  // Line 0's SIP adapter, started by the first test that asks and kept to the end.
  static T_Qor_HSipAdapter Line() {
    if (line == nullptr) {
      line = std::make_unique<LineAdapter>(world->manager);
      if (line->Get() != nullptr)
        Qor_SipAdapterUseLinkSource(
            line->Get(), [](T_Qor_UserData) -> T_Qor_Bool { return 1; }, nullptr);
    }
    return line->Get();
  }
  static inline std::unique_ptr<controller_test::World> world;
  static inline std::unique_ptr<LineAdapter> line;
  // Line 0, when a test starts its adapter, and its proxy: the far end.
  static inline const uint16_t linePort = FreeLoopbackPort();
  static inline const uint16_t proxyPort = FreeLoopbackPort();
  static inline const char* const kListService = "sip:lists@127.0.0.1";
};

inline T_Qor_ContactProvider Contacts() {
  T_Qor_ServiceManager hManager = nullptr;
  T_Qor_ContactProvider hProvider = nullptr;
  Qor_ServiceManagerGetHandle(&hManager);
  Qor_ServiceManagerGetContactProvider(hManager, &hProvider);
  return hProvider;
}

// A contact handle owned by the test.
struct Contact {
  T_Qor_Contact h = nullptr;
  explicit Contact(const std::string& uri) {
    CoreText text(uri.c_str());
    Qor_ContactProviderGetContact(Contacts(), nullptr, text, 0, nullptr, &h);
  }
  ~Contact() { Qor_ContactProviderReleaseContact(Contacts(), &h); }
  Contact(const Contact&) = delete;
  Contact& operator=(const Contact&) = delete;
};

inline std::string UriOf(T_Qor_Contact h) {
  T_Qor_HString hUri = nullptr;
  Qor_ContactProviderGetContactUri(Contacts(), h, &hUri);
  return TakeUtf8(hUri);
}

// A message of a kind that destroys itself through its kind table.
struct Message {
  T_Qor_ImMessage h = nullptr;
  T_Qor_ImKindData data = nullptr;
  static Message Pager(T_Qor_Int32 kind = e_Qor_ImMessageKind_Pager) {
    Message m;
    EXPECT_EQ(Qor_ImPagerMessageCreate(&m.data), e_Qor_Status_Success);
    Qor_ImKindDataGetMessage(m.data, &m.h);
    if (m.h != nullptr) m.h->m_eKind = kind;
    return m;
  }
  static Message Alert() {
    Message m;
    EXPECT_EQ(Qor_ImAlertMessageCreate(&m.data), e_Qor_Status_Success);
    Qor_ImKindDataGetMessage(m.data, &m.h);
    return m;
  }
  Message() = default;
  Message(Message&& o) noexcept : h(o.h), data(o.data) { o.h = nullptr; }
  ~Message() { Qor_ImMessageDestroy(&h); }
};

// The URIs and kinds of a message's recipient list.
inline std::vector<std::pair<std::string, int>> RecipientsOf(T_Qor_ImMessage h) {
  std::vector<std::pair<std::string, int>> out;
  T_Qor_Vector hList = nullptr;
  Qor_ImMessageGetRecipients(h, &hList);
  T_Qor_UInt32 count = 0;
  if (hList != nullptr) Qor_VectorGetSize(hList, &count);
  for (T_Qor_UInt32 i = 0; i < count; ++i) {
    T_Qor_VectorItem item = nullptr;
    Qor_VectorGetItemAt(hList, i, &item);
    const auto* p = static_cast<const T_Qor_ImRecipient*>(item);
    out.emplace_back(UriOf(p->m_hContact), p->m_eKind);
  }
  return out;
}

using Entries = std::vector<std::pair<std::string, int>>;

// A caller's vector of new recipient entries, and its release.
inline T_Qor_Vector RecipientVector(const Entries& entries) {
  T_Qor_Vector h = nullptr;
  Qor_VectorCreate(&h);
  for (const auto& [uri, kind] : entries) {
    Contact c(uri);
    T_Qor_ImRecipient* p = nullptr;
    Qor_ImRecipientCreate(kind, &c.h, &p);
    Qor_VectorAddItem(h, p);
  }
  return h;
}

inline void DestroyRecipientVector(T_Qor_Vector* ph) {
  T_Qor_UInt32 count = 0;
  Qor_VectorGetSize(*ph, &count);
  for (T_Qor_UInt32 i = 0; i < count; ++i) {
    T_Qor_VectorItem item = nullptr;
    Qor_VectorGetItemAt(*ph, i, &item);
    auto* p = static_cast<T_Qor_ImRecipient*>(item);
    Qor_ImRecipientDestroy(&p);
  }
  Qor_VectorDestroy(ph);
}

// The content types and contents of the parts a pager-kind message holds.
inline std::vector<std::pair<std::string, std::string>> PartsOf(T_Qor_ImMessage h) {
  std::vector<std::pair<std::string, std::string>> out;
  T_Qor_Vector hParts = QorImPagerDataOf(h)->m_hParts;
  T_Qor_UInt32 count = 0;
  if (hParts != nullptr) Qor_VectorGetSize(hParts, &count);
  for (T_Qor_UInt32 i = 0; i < count; ++i) {
    T_Qor_VectorItem item = nullptr;
    Qor_VectorGetItemAt(hParts, i, &item);
    const auto* p = static_cast<const T_Qor_ImPart*>(item);
    out.emplace_back(Utf8Of(p->m_hContentType), Utf8Of(p->m_hContent));
  }
  return out;
}

// A writer's bytes so far (empty when it refuses them).
inline Record BytesOf(T_Qor_DataStream h) {
  T_Qor_UInt32 length = 0;
  const T_Qor_UInt8* p = nullptr;
  if (Qor_IsFailure(Qor_DataStreamGetData(h, &length, &p))) return {};
  return Record(p, p + length);
}

inline Record Bytes(const std::string& text) { return Record(text.begin(), text.end()); }

}  // namespace message_test

#endif
