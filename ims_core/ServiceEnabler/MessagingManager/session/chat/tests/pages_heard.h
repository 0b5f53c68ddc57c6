// Page mode as our core's messaging listener hears it, and the messages
// the controller lists: what tests of page mode on the signed-in line
// check after each step.
#ifndef PAGES_HEARD_H
#define PAGES_HEARD_H

#include <mutex>
#include <string>
#include <vector>

#include "chat_line.h"
#include "qor_im_message.h"
#include "qor_im_pager.h"

// The text of a message's first part (empty without one).
inline std::string FirstPartText(T_Qor_ImMessage hMessage) {
  T_Qor_Vector hParts = nullptr;
  T_Qor_VectorItem item = nullptr;
  Qor_ImMessageGetParts(hMessage, &hParts);
  if (hParts == nullptr || Qor_IsFailure(Qor_VectorGetItemAt(hParts, 0, &item)) || item == nullptr)
    return "";
  return chat_line::TextOf(static_cast<T_Qor_ImPart*>(item)->m_hContent);
}

// What our messaging listener heard of page mode: the states of what we
// sent, and "uri|body" and the kind of each message received.
struct Pages {
  std::mutex lock;
  std::vector<T_Qor_Int32> states;
  std::vector<std::string> received;
  std::vector<T_Qor_Int32> kinds;
  T_Qor_UInt16 id = 0;  // while listening

  static Pages* Of(T_Qor_UserData u) { return static_cast<Pages*>(u); }
  static const T_Qor_MessagingListener* Listener() {
    static const T_Qor_MessagingListener listener = [] {
      T_Qor_MessagingListener l{};
      l.m_fpMessageStatus = [](T_Qor_UserData u, T_Qor_ImMessage, T_Qor_Int32 eState) {
        std::lock_guard<std::mutex> guard(Of(u)->lock);
        Of(u)->states.push_back(eState);
      };
      l.m_fpPagerReceived = [](T_Qor_UserData u, T_Qor_ImMessage hMessage) {
        T_Qor_Contact hFrom = nullptr;
        Qor_ImMessageGetFromUri(hMessage, &hFrom);
        T_Qor_HString hUri = nullptr;
        T_Qor_ServiceManager hManager = nullptr;
        T_Qor_ContactProvider hContacts = nullptr;
        Qor_ServiceManagerGetHandle(&hManager);
        Qor_ServiceManagerGetContactProvider(hManager, &hContacts);
        Qor_ContactProviderGetContactUri(hContacts, hFrom, &hUri);
        const std::string text = chat_line::TextOf(hUri) + "|" + FirstPartText(hMessage);
        Qor_StringDestroy(&hUri);
        T_Qor_Int32 kind = -1;
        Qor_ImMessageGetType(hMessage, &kind);
        std::lock_guard<std::mutex> guard(Of(u)->lock);
        Of(u)->received.push_back(text);
        Of(u)->kinds.push_back(kind);
      };
      return l;
    }();
    return &listener;
  }
  T_Qor_Status Listen() {
    Qor_MutexGuard guard(Qor_ServiceManagerCurrentMutex());
    return Qor_MessagingControllerAddListener(chat_line::Controller(), Listener(), this, &id);
  }
  void StopListening() {
    if (id != 0) Qor_MessagingControllerRemoveListener(chat_line::Controller(), id);
    id = 0;
  }
  std::vector<T_Qor_Int32> States() {
    std::lock_guard<std::mutex> guard(lock);
    return states;
  }
  std::vector<std::string> Received() {
    std::lock_guard<std::mutex> guard(lock);
    return received;
  }
  std::vector<T_Qor_Int32> Kinds() {
    std::lock_guard<std::mutex> guard(lock);
    return kinds;
  }
};

// Every message the controller lists, of each kind in turn, in list order:
// "kind|state|first part's text".
inline std::vector<std::string> ListedMessages() {
  Qor_MutexGuard guard(Qor_ServiceManagerCurrentMutex());
  std::vector<std::string> listed;
  for (T_Qor_Int32 kind = e_Qor_ImMessageKind_Pager;
       kind <= e_Qor_ImMessageKind_EndUserConfirmation; ++kind) {
    const T_Qor_ImMessage* ph = nullptr;
    T_Qor_UInt32 count = 0;
    Qor_MessagingControllerGetMessages(chat_line::Controller(), kind, 0, &ph, &count);
    for (T_Qor_UInt32 i = 0; i < count; ++i) {
      T_Qor_Int32 state = -1;
      Qor_ImMessageGetState(ph[i], &state);
      listed.push_back(std::to_string(kind) + "|" + std::to_string(state) + "|" +
                       FirstPartText(ph[i]));
    }
  }
  return listed;
}

#endif
