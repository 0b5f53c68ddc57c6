// A ServiceManager world with the RegProvider on top, and records of
// registrations made by hand for the queries and notices.
#ifndef REGISTRATION_WORLD_H
#define REGISTRATION_WORLD_H

#include <string>
#include <vector>

#include "controller_world.h"
#include "core_text.h"
#include "qor_memory.h"
#include "qor_reg_provider_private.h"

namespace registration_test {

using controller_test::Entry;

// What the fake SIP adapter tells the security agreement.
struct PeerValues {
  T_Qor_Bool bCredentialsInUse = 0;
  // The two ports differ, so a test can notice when they are swapped.
  T_Qor_UInt16 usPortC = 5062, usPortS = 5064;
  std::string peer = "127.0.0.2", local = "127.0.0.1";
};
// One set of values for the whole test program. The callbacks below capture nothing and reach
// their values through it.
inline PeerValues& Peer() {
  static PeerValues values;
  return values;
}
inline T_Qor_RegSecurityPeer FakePeer() {
  T_Qor_RegSecurityPeer peer{};
  // The values are read at each call, so a test may change Peer() after the world is built and the
  // next question gets the new answer.
  peer.pfnCredentialsInUse = [](void*, T_Qor_Bool* pb) {
    *pb = Peer().bCredentialsInUse;
    return T_Qor_Status{e_Qor_Status_Success};
  };
  peer.pfnGetProtectedPorts = [](void*, T_Qor_UInt16* pC, T_Qor_UInt16* pS) {
    *pC = Peer().usPortC;
    *pS = Peer().usPortS;
    return T_Qor_Status{e_Qor_Status_Success};
  };
  peer.pfnGetSecurityAddresses = [](void*, T_Qor_HString* phPeer, T_Qor_HString* phLocal) {
    Qor_StringCreateFromAscii(Peer().peer.c_str(), phPeer);
    return Qor_StringCreateFromAscii(Peer().local.c_str(), phLocal);
  };
  return peer;
}

class ProviderWorld {
 public:
  explicit ProviderWorld(const std::string& config = "") : m_world(config) {
    // The values outlive a single world, so they are reset here, or a change made by one test
    // would reach the next.
    Peer() = PeerValues{};
    // The address of a member is handed over, so the destructor has to withdraw it before this
    // object goes.
    Qor_RegProviderSetSecurityPeer(&peer);
    // The status is kept, not checked, so that a test can examine a failed creation itself.
    createStatus = Qor_RegProviderCreate(&provider);
  }
  // The provider is destroyed while its security peer is still set and m_world still stands, as
  // members go only after this body.
  ~ProviderWorld() {
    Qor_RegProviderDestroy(&provider);
    Qor_RegProviderSetSecurityPeer(nullptr);
  }
  // A copy would destroy the same provider a second time.
  ProviderWorld(const ProviderWorld&) = delete;
  ProviderWorld& operator=(const ProviderWorld&) = delete;

  // A registration of an identity in a state, appended to the provider's list.
  T_Qor_Registration* Add(const char* pPuid, T_Qor_Int32 state, T_Qor_UInt32 bIetf = 0,
                          const char* pTags = nullptr) {
    T_Qor_Registration* p = nullptr;
    Qor_RegProviderCreateRegistration(&p, bIetf);
    Qor_StringCreateFromAscii(pPuid, &p->hPuid);
    // The state is written straight into the record, so no registration procedure has to run.
    p->eState = state;
    T_Qor_RegContact* pContact = nullptr;
    Qor_RegProviderCreateContact(&pContact);
    // Without tags the contact keeps the field as it was created, which differs from setting an
    // empty text.
    if (pTags != nullptr) Qor_StringCreateFromAscii(pTags, &pContact->hFeatureTags);
    Qor_VectorAddItem(p->pInfo->hContacts, pContact);
    // The list holds the same pointer that is returned: a test may alter the record but should
    // leave its release to the provider.
    Qor_VectorAddItem(provider->hRegistrations, p);
    return p;
  }
  static void AddText(T_Qor_Vector hList, const char* pText) {
    T_Qor_HString h = nullptr;
    Qor_StringCreateFromAscii(pText, &h);
    Qor_VectorAddItem(hList, h);
  }
  T_Qor_RegSettings* Settings() {
    // Allocated at the first call and kept on the provider, so later calls change the same
    // settings.
    if (provider->pSettings == nullptr) Qor_AllocT(sizeof(T_Qor_RegSettings), &provider->pSettings);
    return provider->pSettings;
  }

  T_Qor_RegSecurityPeer peer = FakePeer();
  T_Qor_RegProvider provider = nullptr;
  T_Qor_Status createStatus = 0;

 private:
  controller_test::World m_world;
};

// Takes a list handed out by a query.
inline std::vector<std::string> TakeList(T_Qor_HString** pphList, T_Qor_UInt32 count) {
  std::vector<std::string> texts;
  // The texts are copied before the array is freed, and a count of zero never touches the array.
  // The count must be the one the query gave, as the release uses it too.
  for (T_Qor_UInt32 i = 0; i < count; ++i) texts.push_back(AsciiOf((*pphList)[i]));
  QorRegFreeTextArray(pphList, count);
  return texts;
}

}  // namespace registration_test

#endif
