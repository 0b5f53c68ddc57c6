// Arbitrary bytes as what happens to the chat service's sessions, with the
// IM sessions and the incoming-service dispatch faked: sessions offered
// (again and again at the addresses of ones whose end is still to come),
// their state changes, contents, composing states, reports and
// withdrawals, in any order and for any session, living or gone. Nothing
// may crash or leak; no application callback may name a session that has
// ended (after its Terminated or its withdrawal); a line reaches the
// application only with text and a type, always in the remote party's
// name; a plain line arrives byte for byte, and a line wrapped by the CPIM
// writer in the remote party's name arrives unwrapped, its body whole.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "ims_chat_private.h"
#include "fuzz_bytes.h"
#include "ims_service_api_private.h"
#include "qor_im_session.h"
#include "qor_memory.h"
#include "qor_string.h"

namespace {

using namespace ims_api;

void Require(bool condition) {
  if (!condition) std::abort();
}

constexpr size_t kMachines = 8;

// What the fake application holds to be alive, and what it was last sent.
struct World {
  std::set<T_Qor_UInt32> live;
  std::string expectedText, expectedType;
  bool bExpecting = false;
  bool bArrived = false;
  std::string remote;
  bool bCleanRemote = false;
};
World* g_world = nullptr;

void Alive(T_Qor_UInt32 h) { Require(g_world->live.count(h) == 1); }

T_Ims_ChatCallbacks Table() {
  T_Ims_ChatCallbacks cb{};
  cb.fpIncomingSessionCancelled = [](T_Qor_UInt32 h, const char*, void*) {
    Require(g_world->live.erase(h) == 1);
  };
  cb.fpMessageReceived = [](void*, T_Qor_UInt32 h, const char* pszSender, const char* pText,
                            T_Qor_UInt32 uiLength, const char* pszType) {
    Alive(h);
    Require(uiLength > 0 && pText != nullptr && pszType != nullptr && *pszType != '\0');
    // The sender is always the remote party as the IM session named it:
    // its URI whole, or taken out of whatever text came.
    if (g_world->bCleanRemote) Require(pszSender != nullptr && g_world->remote == pszSender);
    Require(pszSender == nullptr || g_world->remote.find(pszSender) != std::string::npos);
    if (g_world->bExpecting) {
      Require(std::string(pText, uiLength) == g_world->expectedText);
      Require(g_world->expectedType == pszType);
      g_world->bArrived = true;
    }
  };
  cb.fpComposingState = [](T_Qor_UInt32 h, T_Qor_UInt8, const T_Ims_ComposingDetail* p, void*) {
    Alive(h);
    Require(p != nullptr && p->pszLastActive != nullptr);
  };
  cb.fpSessionStateChanged = [](void*, T_Qor_UInt32 h, T_Qor_Int32 eState, T_Qor_Int32) {
    Alive(h);
    if (eState == 3) g_world->live.erase(h);
  };
  cb.fpSessionReport = [](void*, T_Qor_UInt32 h, const char* pszId, T_Qor_Int32, T_Qor_Int32) {
    Alive(h);
    Require(pszId != nullptr);
  };
  cb.fpSessionNotice = [](void*, T_Qor_UInt32 h, T_Qor_Int32) { Alive(h); };
  return cb;
}

T_Qor_ImSession Machine(size_t i) {
  return reinterpret_cast<T_Qor_ImSession>(static_cast<uintptr_t>(0x1000 + 16 * (i % kMachines)));
}

std::string UserUri(const std::string& text) {
  std::string uri = "sip:";
  for (char c : text)
    if (std::isalnum(static_cast<unsigned char>(c))) uri += c;
  return uri + "@ostrel.test";
}

T_Qor_HString String(const std::string& text) {
  T_Qor_HString h = nullptr;
  Qor_StringCreateFromUtf8Bytes(text.data(), static_cast<T_Qor_UInt32>(text.size()), &h);
  return h;
}

struct Fake {
  std::vector<T_Qor_UInt32> ids = std::vector<T_Qor_UInt32>(kMachines, 0);
  T_Ims_ChatCallbacks table = Table();
  const T_Qor_ImSessionListener& listener = ChatSessionListener();

  T_Qor_UserData User(T_Qor_UInt32 id) {
    return reinterpret_cast<T_Qor_UserData>(static_cast<uintptr_t>(id));
  }
  // An offered session recorded as the dispatch does it.
  void Offer(size_t k) {
    T_Qor_UInt32 id = 0;
    if (Qor_IsFailure(HandleAddNew(Machine(k), &id))) return;
    auto session = std::make_shared<ChatSession>();
    session->hService = id;
    session->hMachine = Machine(k);
    session->callbacks = table;
    if (Qor_IsSuccess(ChatSessionAdd(session))) {
      ids[k % kMachines] = id;
      g_world->live.insert(id);
    }
  }
  void Content(size_t k, FuzzBytes& in) {
    const uint8_t form = in.Byte();
    const char* const types[] = {"text/plain", "message/CPIM", "MESSAGE/cpim",
                                 "application/im-iscomposing+xml", ""};
    std::string type = types[form % 5];
    std::string body = in.Text();
    // The IM sessions hand over a contact's URI; now and then anything at all.
    const uint8_t who = in.Byte();
    g_world->remote = who % 3 == 0 ? "sip:bob@ostrel.test" : who % 3 == 1 ? UserUri(in.Text()) : in.Text();
    g_world->bCleanRemote = who % 3 != 2;
    g_world->bExpecting = false;
    T_Qor_MsrpContentInfo* pInfo = nullptr;
    if (Qor_IsFailure(Qor_MsrpContentInfoCreate(&pInfo))) return;
    T_Qor_MsrpContent& content = *pInfo->pContent;
    T_Qor_HString hRemote = g_world->remote.empty() ? nullptr : String(g_world->remote);
    // A plain line, or one wrapped in the remote party's name, must arrive whole.
    const bool bWrap = form >= 5 && form < 10 && who % 3 != 2;
    if (bWrap || (type == "text/plain" && !body.empty())) {
      std::string text;
      g_world->bExpecting = Qor_IsSuccess(Qor_ImTextToUtf8(
                                "text/plain", body.data(), static_cast<T_Qor_UInt32>(body.size()), &text)) &&
                            !text.empty();
      g_world->expectedText = text;
      g_world->expectedType = "text/plain";
      type = "text/plain";
    }
    content.hContentType = String(type);
    if (!body.empty() && Qor_IsSuccess(Qor_AllocT(body.size(), &content.pData))) {
      std::copy(body.begin(), body.end(), content.pData);
      content.uiLength = static_cast<T_Qor_UInt32>(body.size());
    }
    if (bWrap && Qor_IsFailure(Qor_ImCpimWrap(hRemote, hRemote, &content)))
      g_world->bExpecting = false;  // the writer refused the remote party's text
    g_world->bArrived = false;
    const T_Qor_UInt32 id = ids[k % kMachines];
    listener.m_fpContent(User(id), Machine(k), hRemote, pInfo);
    Require(!g_world->bExpecting || g_world->live.count(id) == 0 || g_world->bArrived);
    Qor_StringDestroy(&hRemote);
    Qor_MsrpContentInfoDestroy(&pInfo);
  }
  void Composing(size_t k, FuzzBytes& in) {
    T_Qor_ImComposingInfo info{};
    info.eState = in.Byte() % 3;
    info.iContentType = in.Byte() % 2 == 0 ? kQorImComposingTextPlain : -1;
    if (in.Byte() % 2 == 0) info.hLastActive = String(in.Text());
    listener.m_fpComposing(User(ids[k % kMachines]), Machine(k), in.Byte() % 3,
                           in.Byte() % 2 == 0 ? &info : nullptr);
    Qor_StringDestroy(&info.hLastActive);
  }
  void Withdraw(size_t k, uint8_t flag) {
    T_Ims_IncomingServiceEntry entry{};
    entry.uiServiceFlag = flag % 3 == 0 ? 1 : flag % 3 == 1 ? 128 : 2;
    entry.hService = ids[k % kMachines];
    ChatOnIncomingSessionCancelled(nullptr, "", "sip:bob@ostrel.test", &entry, 1, nullptr, 0);
  }
  void Event(FuzzBytes& in) {
    const uint8_t op = in.Byte();
    const size_t k = in.Byte();
    // Now and then an event under an id that never was, or for another machine.
    const T_Qor_UInt32 id = in.Byte() % 16 == 0 ? in.Byte() : ids[k % kMachines];
    T_Qor_HString hId = String(in.Text());
    switch (op % 8) {
      case 0: Offer(k); break;
      case 1: listener.m_fpState(User(id), Machine(k), in.Byte() % 5, in.Byte()); break;
      case 2: Content(k, in); break;
      case 3: Composing(k, in); break;
      case 4: listener.m_fpResult(User(id), Machine(k), hId, in.Byte(), in.Byte() % 2); break;
      case 5: listener.m_fpSent(User(id), Machine(k + op / 8), in.Byte(), hId); break;
      case 6: listener.m_fpConnection(User(id), Machine(k), in.Byte()); break;
      case 7: Withdraw(k, in.Byte()); break;
    }
    Qor_StringDestroy(&hId);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  World world;
  g_world = &world;
  ChatRegistration reg;
  ChatRegistrationNewKey(&reg.uiKey);
  reg.usId = 1;
  ChatRegistrationAdd(reg);
  {
    Fake fake;
    FuzzBytes in(data, size);
    while (in.More()) fake.Event(in);
  }
  for (const ChatSessionRef& session : ChatSessionTakeAll()) HandleRemove(session->hService);
  bool bLast = false;
  std::vector<ChatSessionRef> left;
  Require(Qor_IsSuccess(ChatRegistrationRemove(1, &bLast, &left)) && bLast && left.empty());
  HandleRemoveAll();
  g_world = nullptr;
  return 0;
}
