// OPTIONS both ways on the line's SIP adapter: our query to a contact,
// whose answer's Contact tells its client's feature tags, and our answer
// to a query, whose Contact carries the tags the line registers.
#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "qor_capabilities.h"
#include "qor_configuration.h"
#include "qor_line.h"
#include "qor_service_manager.h"
#include "qor_sip_adapter.h"
#include "qor_sip_message.h"
#include "qor_string.h"
#include "qor_trace.h"

namespace {

constexpr T_Qor_UInt16 kModule = e_Qor_Module_Capabilities;
enum : T_Qor_UInt16 { fnQuery = 1, fnAnswer = 2, fnListen = 3 };
constexpr T_Qor_UInt32 kContactSetting = 5;  // the adapter's Contact value
// The headers of our answer besides Contact, as the adapter's own answer has them.
const char* const kAnswerHeaders[][2] = {
    {"Allow", "INVITE,ACK,CANCEL,BYE,PRACK,UPDATE,MESSAGE,OPTIONS"},
    {"Accept", "application/sdp"},
    {"Supported", "100rel,timer,precondition"},
};

std::string Utf8(T_Qor_HString hText) {
  std::string text;
  if (hText != nullptr) Qor_StringConvertStringToUtf8Text(hText, &text);
  return text;
}

std::string ReadDefault(T_Qor_UInt32 eParam) {
  T_Qor_ServiceManager hManager = nullptr;
  T_Qor_HString hValue = nullptr;
  if (Qor_IsSuccess(Qor_ServiceManagerGetHandle(&hManager)))
    Qor_ServiceManagerReadDefault(hManager, eParam, &hValue);
  const std::string value = Utf8(hValue);
  Qor_StringDestroy(&hValue);
  return value;
}

// Our Contact with the feature tags the line registers (RFC 3840), so the
// peer learns what we support from our query or our answer alike.
T_Qor_Status OurContact(T_Qor_HSipAdapter hAdapter, std::string* pContact) {
  T_Qor_ServiceManager hManager = nullptr;
  T_Qor_HString hContact = nullptr, hTags = nullptr;
  T_Qor_Status status = Qor_SipAdapterGetSetting(hAdapter, kContactSetting, &hContact);
  if (Qor_IsSuccess(status)) status = Qor_ServiceManagerGetHandle(&hManager);
  if (Qor_IsSuccess(status)) status = Qor_ServiceManagerGetLineFeatureTags(hManager, 0, &hTags);
  *pContact = Utf8(hContact);
  std::string tags = Utf8(hTags);
  while (!tags.empty() && tags.back() == ';') tags.pop_back();
  if (!tags.empty()) *pContact += ";" + tags;
  Qor_StringDestroy(&hContact);
  Qor_StringDestroy(&hTags);
  if (Qor_IsSuccess(status) && pContact->empty()) status = e_Qor_Status_IllegalState;
  return status;
}

T_Qor_Status AddHeader(T_Qor_HSipMessage hMessage, const char* pName, const std::string& value) {
  T_Qor_HString hName = nullptr, hValue = nullptr;
  T_Qor_Status status = Qor_StringCreateFromAscii(pName, &hName);
  if (Qor_IsSuccess(status)) status = Qor_StringCreateFromUtf8(value.c_str(), &hValue);
  if (Qor_IsSuccess(status)) status = Qor_SipMessageAddHeader(hMessage, hName, hValue, 0);
  Qor_StringDestroy(&hName);
  Qor_StringDestroy(&hValue);
  return status;
}

// Every value of the header the message carries, in order.
std::vector<std::string> HeaderValues(T_Qor_HSipMessage hMessage, const char* pName) {
  std::vector<std::string> values;
  T_Qor_HString hName = nullptr;
  if (hMessage == nullptr || Qor_IsFailure(Qor_StringCreateFromAscii(pName, &hName))) return values;
  T_Qor_UInt16* pIterator = nullptr;
  for (T_Qor_Int32 iMode = 0;; iMode = 1) {
    T_Qor_HString hValue = nullptr;
    if (Qor_IsFailure(Qor_SipMessageGetHeaderByName(hMessage, hName, iMode, &pIterator, &hValue)) ||
        hValue == nullptr)
      break;
    values.push_back(Utf8(hValue));
    Qor_StringDestroy(&hValue);
  }
  Qor_SipMessageFreeHeaderIterator(&pIterator);
  Qor_StringDestroy(&hName);
  return values;
}

// ---- Our query

// Who asks: the line's first registered identity (null: none registered,
// which an OPTIONS cannot be sent without).
T_Qor_HString OurIdentity() {
  T_Qor_ServiceManager hManager = nullptr;
  T_Qor_HString hIdentity = nullptr;
  if (Qor_IsSuccess(Qor_ServiceManagerGetHandle(&hManager)))
    Qor_ServiceManagerGetFirstRegPUID(hManager, &hIdentity);
  return hIdentity;
}

// Requests still under way, ours and the peers': each ends through its own
// state callback, unless the line's adapter goes first and takes the
// request along without a word, leaving the record to be freed here.
template <typename T>
class Pending {
 public:
  T* Add(T* pRecord) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_records.push_back(pRecord);
    return pRecord;
  }
  void Drop(T* pRecord) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_records.erase(std::remove(m_records.begin(), m_records.end(), pRecord), m_records.end());
  }
  std::vector<T*> TakeAll() {
    std::vector<T*> all;
    std::lock_guard<std::mutex> lock(m_lock);
    all.swap(m_records);
    return all;
  }

 private:
  std::mutex m_lock;
  std::vector<T*> m_records;
};

struct Query {
  T_Qor_HSipRequest hRequest;
  T_Qor_HString hUri;
  T_Qor_CapabilityResultFn fnResult;
  T_Qor_UserData pUserData;
};

Pending<Query> g_queries;

void DeleteQuery(Query* pQuery) {
  Qor_StringDestroy(&pQuery->hUri);
  delete pQuery;
}

// A client that answers takes calls unless its Allow says otherwise.
bool TakesCalls(T_Qor_HSipMessage hResponse) {
  const std::vector<std::string> allow = HeaderValues(hResponse, "Allow");
  if (allow.empty()) return true;
  for (const std::string& value : allow)
    if (value.find("INVITE") != std::string::npos) return true;
  return false;
}

// The answer's Accept values as one list; null when it has none.
T_Qor_HString AcceptOf(T_Qor_HSipMessage hResponse) {
  std::string accept;
  for (const std::string& value : HeaderValues(hResponse, "Accept"))
    accept += (accept.empty() ? "" : ", ") + value;
  T_Qor_HString hAccept = nullptr;
  if (!accept.empty()) Qor_StringCreateFromUtf8(accept.c_str(), &hAccept);
  return hAccept;
}

// A 2xx the adapter could not take as proved (its authentication failed)
// is a failed query like one with no answer: it tells nothing of the
// client, least of all that it supports nothing.
void OnQueryResult(T_Qor_UserData pUser, T_Qor_Status status, T_Qor_HSipMessage hResponse) {
  auto* pQuery = static_cast<Query*>(pUser);
  T_Qor_CapabilityResult result{pQuery->hUri, 0, 0, nullptr};
  if (hResponse != nullptr) Qor_SipMessageGetStatusCode(hResponse, &result.usSipStatus);
  if (result.usSipStatus >= 200 && result.usSipStatus < 300 && Qor_IsFailure(status))
    result.usSipStatus = 0;
  if (result.usSipStatus >= 200 && result.usSipStatus < 300) {
    for (const std::string& contact : HeaderValues(hResponse, "Contact"))
      result.uiCapabilities |= Qor_CapabilitiesOfContact(contact);
    if (TakesCalls(hResponse)) result.uiCapabilities |= e_Qor_Capability_VoiceCall;
    result.hAccept = AcceptOf(hResponse);
  }
  pQuery->fnResult(pQuery->pUserData, &result);
  Qor_StringDestroy(&result.hAccept);
}

void OnQueryState(T_Qor_UserData pUser, T_Qor_Int32 iState) {
  if (iState != e_Qor_SipRequest_Terminated) return;
  auto* pQuery = static_cast<Query*>(pUser);
  g_queries.Drop(pQuery);
  Qor_SipRequestDestroy(&pQuery->hRequest);
  DeleteQuery(pQuery);
}

// ---- Our answer

struct Incoming {
  T_Qor_HSipRequest hRequest;
};

Pending<Incoming> g_incoming;

T_Qor_Status Answer(T_Qor_HSipRequest hRequest) {
  const T_Qor_HSipAdapter hAdapter = Qor_SipAdapterRunning();
  std::string contact;
  T_Qor_HSipMessage hAnswer = nullptr;
  T_Qor_Status status = hAdapter != nullptr ? OurContact(hAdapter, &contact)
                                            : T_Qor_Status{e_Qor_Status_IllegalState};
  if (Qor_IsSuccess(status)) status = Qor_SipMessageCreate(hAdapter, &hAnswer);
  if (Qor_IsSuccess(status)) status = AddHeader(hAnswer, "Contact", contact);
  for (const auto& header : kAnswerHeaders)
    if (Qor_IsSuccess(status)) status = AddHeader(hAnswer, header[0], header[1]);
  if (Qor_IsSuccess(status)) status = Qor_SipRequestRespond(hRequest, hAnswer);
  Qor_SipMessageDestroy(&hAnswer);
  return status;
}

void OnIncomingState(T_Qor_UserData pUser, T_Qor_Int32 iState) {
  auto* pIncoming = static_cast<Incoming*>(pUser);
  if (iState == e_Qor_SipRequest_Received) {
    const T_Qor_Status status = Answer(pIncoming->hRequest);
    if (Qor_IsFailure(status)) {
      QOR_FAIL(kModule, fnAnswer, status);
      if (Qor_IsFailure(Qor_SipRequestRespondWithCode(pIncoming->hRequest, 500, nullptr)))
        Qor_SipRequestAbort(pIncoming->hRequest);
    }
  } else if (iState == e_Qor_SipRequest_Terminated) {
    g_incoming.Drop(pIncoming);
    Qor_SipRequestDestroy(&pIncoming->hRequest);
    delete pIncoming;
  }
}

// An OPTIONS to us: ours to answer while the switch says so; otherwise the
// adapter answers as it does for anyone.
void OnOffer(T_Qor_UserData, T_Qor_HSipRequest hRequest, T_Qor_HSipMessage,
             T_Qor_SipRequestStateFn* ppfnState, T_Qor_UserData* ppStateUser, T_Qor_Bool* pbTaken) {
  if (hRequest == nullptr || ppfnState == nullptr || ppStateUser == nullptr || pbTaken == nullptr)
    return;
  std::string reply = ReadDefault(e_Qor_Configuration_AutoReplyCapabilityQuery);
  for (char& c : reply)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (reply != "YES") return;
  *ppfnState = OnIncomingState;
  *ppStateUser = g_incoming.Add(new Incoming{hRequest});
  *pbTaken = 1;
}

// The adapter we listen on; its listeners go with it when the line goes.
struct Listening {
  T_Qor_HSipAdapter hAdapter = nullptr;
  T_Qor_UInt16 usId = 0;
};
Listening g_listening;

}  // namespace

T_Qor_Status Qor_CapabilityQuery(T_Qor_HString hContactUri, T_Qor_CapabilityResultFn fnResult,
                                 T_Qor_UserData pUserData) {
  if (hContactUri == nullptr || fnResult == nullptr)
    return QOR_CATCH(kModule, fnQuery, e_Qor_Status_InvalidHandle);
  const T_Qor_HSipAdapter hAdapter = Qor_SipAdapterRunning();
  if (hAdapter == nullptr) return QOR_FAIL(kModule, fnQuery, e_Qor_Status_IllegalState);
  if (Qor_IsFailure(Qor_SipUriValidateString(hContactUri)))
    return QOR_FAIL(kModule, fnQuery, e_Qor_Status_IllegalArgument);
  std::string contact;
  T_Qor_HSipMessage hMessage = nullptr;
  auto* pQuery = new Query{nullptr, nullptr, fnResult, pUserData};
  T_Qor_Status status = OurContact(hAdapter, &contact);
  if (Qor_IsSuccess(status)) status = Qor_StringCreateCopy(hContactUri, &pQuery->hUri);
  if (Qor_IsSuccess(status)) status = Qor_SipMessageCreate(hAdapter, &hMessage);
  if (Qor_IsSuccess(status)) status = AddHeader(hMessage, "Contact", contact);
  if (Qor_IsSuccess(status)) status = AddHeader(hMessage, "Accept", "application/sdp");
  if (Qor_IsSuccess(status)) status = Qor_SipRequestCreate(&pQuery->hRequest, hAdapter);
  T_Qor_HString hFrom = OurIdentity();
  if (Qor_IsSuccess(status) && hFrom == nullptr) status = e_Qor_Status_IllegalState;
  if (Qor_IsSuccess(status))
    status = Qor_SipRequestSetAddresses(pQuery->hRequest, hFrom, hContactUri,
                                        e_Qor_SipMethod_Options, hContactUri);
  Qor_StringDestroy(&hFrom);
  T_Qor_SipRequestStateFn fnState = OnQueryState;
  if (Qor_IsSuccess(status))
    status = Qor_SipRequestSend(g_queries.Add(pQuery)->hRequest, OnQueryResult, pQuery, hMessage,
                                &fnState);
  if (Qor_IsSuccess(status)) return status;  // the request owns the message now
  g_queries.Drop(pQuery);
  Qor_SipMessageDestroy(&hMessage);
  Qor_SipRequestDestroy(&pQuery->hRequest);
  DeleteQuery(pQuery);
  return QOR_FAIL(kModule, fnQuery, status);
}

T_Qor_Status Qor_CapabilityListen() {
  const T_Qor_HSipAdapter hAdapter = Qor_SipAdapterRunning();
  if (hAdapter == nullptr || hAdapter == g_listening.hAdapter) return e_Qor_Status_Success;
  static const T_Qor_SipListener kListener{OnOffer, nullptr, nullptr};
  const T_Qor_Status status = Qor_SipAdapterAddListener(hAdapter, &kListener, nullptr,
                                                        e_Qor_SipListenOptions, &g_listening.usId);
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnListen, status);
  g_listening.hAdapter = hAdapter;
  return status;
}

void Qor_CapabilityForget() {
  g_listening = Listening{};
  for (Incoming* pIncoming : g_incoming.TakeAll()) delete pIncoming;
  for (Query* pQuery : g_queries.TakeAll()) DeleteQuery(pQuery);
}
