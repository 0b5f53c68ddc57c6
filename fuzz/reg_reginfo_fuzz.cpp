// Arbitrary bytes as a reg event NOTIFY body, read into an empty reginfo
// state. The reader must stay inside the bytes. What it took, written back
// as a full document, reads again into an empty state as the same entries
// and own contacts; the same bytes a second time give the same state;
// and the copy that puts a failed NOTIFY's state back is exact.
#include <cstdint>
#include <string>

#include "qor_reg_provider_private.h"
#include "qor_reginfo.h"

namespace {

constexpr const char* kOwn = "sip:127.0.0.1:5070";

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\t': out += "&#9;"; break;
      case '\n': out += "&#10;"; break;
      case '\r': out += "&#13;"; break;
      default: out += c;
    }
  }
  return out;
}

template <typename T>
T* At(T_Qor_Vector hList, T_Qor_UInt32 i) {
  T_Qor_VectorItem item = nullptr;
  Qor_VectorGetItemAt(hList, i, &item);
  return static_cast<T*>(item);
}

T_Qor_UInt32 Count(T_Qor_Vector hList) {
  T_Qor_UInt32 count = 0;
  Qor_VectorGetSize(hList, &count);
  return count;
}

const char* const kEntryStates[] = {"active", "terminated", "init"};
const char* const kContactStates[] = {"active", "terminated"};
const char* const kEvents[] = {"registered", "created",   "refreshed",   "expired",  "rejected",
                               "unregistered", "probation", "deactivated", "shortened"};

// Every field of the state, one line per entry and contact.
std::string Described(const T_Qor_RegEventInfo* pInfo) {
  std::string out = std::to_string(pInfo->uiVersion) + " " + std::to_string(pInfo->bFull) + "\n";
  for (T_Qor_UInt32 i = 0; i < Count(pInfo->hRegistrations); ++i) {
    const auto* e = At<T_Qor_RegInfoRegistration>(pInfo->hRegistrations, i);
    out += QorRegText(e->hAor) + "|" + QorRegText(e->hId) + "|" + std::to_string(e->eState) +
           "|" + std::to_string(e->eMark) + "\n";
    for (T_Qor_UInt32 j = 0; j < Count(e->hContacts); ++j) {
      const auto* c = At<T_Qor_RegInfoContact>(e->hContacts, j);
      out += " " + QorRegText(c->hUri) + "|" + QorRegText(c->hId) + "|" +
             std::to_string(c->eState) + "|" + std::to_string(c->eEvent) + "|" +
             std::to_string(c->uiExpires) + "|" + std::to_string(c->uiRetryAfter) + "|" +
             std::to_string(c->uiDurationRegistered) + "|" + std::to_string(c->uiCseq) + "|" +
             (c->hCallId != nullptr ? "c" + QorRegText(c->hCallId) : "-") + "|" +
             (c->hQ != nullptr ? "q" + QorRegText(c->hQ) : "-") + "\n";
    }
  }
  return out;
}

std::string Attribute(const char* pName, const std::string& value) {
  return std::string(" ") + pName + "=\"" + Escaped(value) + "\"";
}

std::string Number(const char* pName, T_Qor_UInt32 value) {
  return value == kQorRegInfoAbsent ? "" : Attribute(pName, std::to_string(value));
}

// The state as the full document a notifier would send for it.
std::string Written(const T_Qor_RegEventInfo* pInfo) {
  std::string out = "<reginfo xmlns=\"urn:ietf:params:xml:ns:reginfo\"" +
                    Attribute("version", std::to_string(pInfo->uiVersion)) + " state=\"full\">";
  for (T_Qor_UInt32 i = 0; i < Count(pInfo->hRegistrations); ++i) {
    const auto* e = At<T_Qor_RegInfoRegistration>(pInfo->hRegistrations, i);
    out += "<registration" + Attribute("aor", QorRegText(e->hAor)) +
           Attribute("id", QorRegText(e->hId)) + Attribute("state", kEntryStates[e->eState]) + ">";
    for (T_Qor_UInt32 j = 0; j < Count(e->hContacts); ++j) {
      const auto* c = At<T_Qor_RegInfoContact>(e->hContacts, j);
      out += "<contact" + Attribute("id", QorRegText(c->hId)) +
             Attribute("state", kContactStates[c->eState]) +
             Attribute("event", kEvents[c->eEvent]) + Number("expires", c->uiExpires) +
             Number("retry-after", c->uiRetryAfter) +
             Number("duration-registered", c->uiDurationRegistered) + Number("cseq", c->uiCseq);
      if (c->hCallId != nullptr) out += Attribute("callid", QorRegText(c->hCallId));
      if (c->hQ != nullptr) out += Attribute("q", QorRegText(c->hQ));
      out += "><uri>" + Escaped(QorRegText(c->hUri)) + "</uri></contact>";
    }
    out += "</registration>";
  }
  return out + "</reginfo>";
}

struct State {
  T_Qor_RegEventInfo* pInfo = nullptr;
  T_Qor_HString hOwn = nullptr;
  State() {
    Qor_RegProviderCreateRegInfo(&pInfo);
    Qor_StringCreateFromAscii(kOwn, &hOwn);
  }
  ~State() {
    Qor_RegProviderFreeRegInfo(&pInfo);
    Qor_StringDestroy(&hOwn);
  }
  T_Qor_RegInfoRead Read(const void* pBytes, size_t size) {
    T_Qor_RegInfoRead read{pInfo, hOwn, 0};
    Qor_RegProviderReadRegInfo(&read, pBytes, static_cast<T_Qor_UInt32>(size));
    return read;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  State first;
  T_Qor_RegInfoRead read{first.pInfo, first.hOwn, 0};
  const T_Qor_Status status =
      Qor_RegProviderReadRegInfo(&read, data, static_cast<T_Qor_UInt32>(size));
  T_Qor_RegEventInfo* pCopy = nullptr;
  Require(Qor_RegProviderCopyRegInfo(first.pInfo, &pCopy) == e_Qor_Status_Success);
  Require(Described(pCopy) == Described(first.pInfo));
  Qor_RegProviderFreeRegInfo(&pCopy);
  if (status != e_Qor_Status_Success || read.bAccepted == 0) return 0;
  // Taken from an empty state: entries read in this document, each with at
  // most its own contact, which carries our URI.
  for (T_Qor_UInt32 i = 0; i < Count(first.pInfo->hRegistrations); ++i) {
    const auto* e = At<T_Qor_RegInfoRegistration>(first.pInfo->hRegistrations, i);
    Require(e->eMark == e_Qor_RegInfoMark_Read || e->eMark == e_Qor_RegInfoMark_OwnNamed);
    Require(Count(e->hContacts) == (e->eMark == e_Qor_RegInfoMark_OwnNamed ? 1u : 0u));
    Require(e->eState >= 0 && e->eState <= 2 && e->hId != nullptr);
  }
  const std::string description = Described(first.pInfo);
  State second;
  const std::string written = Written(first.pInfo);
  const T_Qor_RegInfoRead again = second.Read(written.data(), written.size());
  Require(again.bAccepted == 1 && Described(second.pInfo) == description);
  // The same full document again replaces the state by itself.
  const T_Qor_RegInfoRead repeated = first.Read(data, size);
  Require(repeated.bAccepted == 1 && Described(first.pInfo) == description);
  return 0;
}
