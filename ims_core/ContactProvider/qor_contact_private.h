// Private to the contact provider: the records behind the handles and the
// helpers its operations share.
#ifndef QOR_CONTACT_PRIVATE_H
#define QOR_CONTACT_PRIVATE_H

#include <array>
#include <vector>

#include "qor_contact.h"
#include "qor_event_container.h"
#include "qor_mutex.h"

struct T_Qor_ContactSharedRecord;
struct T_Qor_ContactGroup;

// One contact URI under one shared record.
struct T_Qor_ContactRecord {
  T_Qor_HString uri = nullptr;  // cut to its angle brackets
  T_Qor_UInt32 kind = 0;
  T_Qor_UInt32 handleCount = 0;
  T_Qor_ContactSharedRecord* shared = nullptr;
  T_Qor_ContactGroup* group = nullptr;  // the handles on this record
};

struct T_Qor_ContactGroup {
  T_Qor_ContactRecord* record = nullptr;
  std::vector<T_Qor_Contact> handles;
};

// The parties of one canonical identity.
struct T_Qor_ContactSharedRecord {
  T_Qor_HString canonical = nullptr;  // null when none
  T_Qor_UInt32 attribute = 3;
  std::vector<T_Qor_ContactGroup*> groups;
  std::vector<T_Qor_Contact> references;  // shared references, the provider's own first
  T_Qor_UInt32 referenceCount = 0;        // handles on its records plus shared references
};

// A handle points at a contact record; a shared reference only at a shared record.
struct T_Qor_ContactHolder {
  T_Qor_ContactRecord* record;
  T_Qor_ContactSharedRecord* shared;
};

struct T_Qor_ContactProviderRecord {
  std::vector<T_Qor_ContactSharedRecord*> shared;
  std::array<std::vector<T_Qor_ContactGroup*>, 3> lists;  // kind 1, kind 2, kinds 0 and 3
  T_Qor_EventContainer listeners = nullptr;
  T_Qor_Mutex lock = nullptr;  // the container's global mutex; not owned
  T_Qor_UInt32 state = e_Qor_ContactProvider_Stopped;
};

namespace qor_contact {

constexpr T_Qor_UInt16 kModule = e_Qor_Module_ContactProvider;
enum : T_Qor_UInt16 {
  fnGetState = 0,
  fnStart = 19,
  fnFind = 24,
  fnGetUri = 26,
  fnGetCanonical = 33,
  fnGetKind = 37,
  fnSetCanonical = 38,
  fnGetContact = 47,
  fnSame = 46,
  fnDuplicate = 49,
  fnRelease = 51,
  fnGetType = 66,
  fnFreeShared = 75,
  fnFreeRecord = 76,
};

// The kind of a URI text: empty, sip/sips, tel or a number, anything else.
T_Qor_UInt32 UriKind(T_Qor_HString hUri);
bool UrisEqual(T_Qor_HString hUri, T_Qor_HString hOther);

// Holds the provider's lock for one scope; a release that fails ends the
// process, since every later contact operation would deadlock.
class ContactLock {
 public:
  ContactLock(T_Qor_ContactProvider hProvider, T_Qor_UInt16 function);
  ~ContactLock();
  ContactLock(const ContactLock&) = delete;
  ContactLock& operator=(const ContactLock&) = delete;
  T_Qor_Status Status() const { return m_status; }

 private:
  T_Qor_Mutex m_hLock;
  T_Qor_UInt16 m_function;
  T_Qor_Status m_status;
};

}  // namespace qor_contact

#endif
