// The session manager over the controller's test world and the fake SIP
// call: a ServiceManager whose line 0 is open (no STUN) on 127.0.0.1, a media
// manager and SDP provider from the configuration, the session manager, and
// a listener that records every slot it hears and can act inside one.
#ifndef SESSION_WORLD_H
#define SESSION_WORLD_H

#include <functional>
#include <string>
#include <vector>

#include "controller_world.h"
#include "core_text.h"
#include "fake_sip_call.h"
#include "qor_call_info_private.h"
#include "session_call.h"
#include "qor_session_media.h"
#include "qor_session_private.h"

namespace session_test {

// What a listener heard, one text per slot call ("slot 13 reason 4").
struct Heard {
  std::vector<std::string> slots;
  std::function<void(T_Qor_HSession, int)> act;  // runs inside every slot
  T_Qor_UInt8 retry = 1;
  T_Qor_UInt8 keep = 1;
  bool Has(const std::string& text) const {
    for (const std::string& s : slots)
      if (s == text) return true;
    return false;
  }
};

inline Heard* Of(T_Qor_UserData u) { return static_cast<Heard*>(u); }
inline T_Qor_Status Note(T_Qor_UserData u, T_Qor_HSession h, int slot, const std::string& text) {
  Of(u)->slots.push_back(text);
  if (Of(u)->act) Of(u)->act(h, slot);
  return e_Qor_Status_Success;
}

inline T_Qor_SessionListener Listener() {
  T_Qor_SessionListener l{};
  l.fnRetryAfter = [](T_Qor_UserData u, T_Qor_HSession h, T_Qor_UInt32 s, T_Qor_UInt8* p) {
    *p = Of(u)->retry;
    return Note(u, h, 0, "slot 0 after " + std::to_string(s));
  };
  l.fnRemoteParty = [](T_Qor_UserData u, T_Qor_HSession h) { return Note(u, h, 1, "slot 1"); };
  l.fnMediaApplied = [](T_Qor_UserData u, T_Qor_HSession h, T_Qor_UInt8, T_Qor_UInt8) {
    return Note(u, h, 2, "slot 2");
  };
  l.fnMediaChanged = [](T_Qor_UserData u, T_Qor_HSession h, const T_Qor_UInt8*, T_Qor_UInt8,
                        T_Qor_UInt8* pbKeep) {
    *pbKeep = Of(u)->keep;
    return Note(u, h, 3, "slot 3");
  };
  l.fnResourcesReady = [](T_Qor_UserData u, T_Qor_HSession h) { return Note(u, h, 4, "slot 4"); };
  l.fnRinging = [](T_Qor_UserData u, T_Qor_HSession h, T_Qor_UInt8, T_Qor_UInt8, T_Qor_UInt8) {
    return Note(u, h, 5, "slot 5");
  };
  l.fnAlerting = [](T_Qor_UserData u, T_Qor_HSession h) { return Note(u, h, 6, "slot 6"); };
  l.fnConnected = [](T_Qor_UserData u, T_Qor_HSession h, T_Qor_UInt8, T_Qor_UInt8) {
    return Note(u, h, 7, "slot 7");
  };
  l.fnModifyOffered = [](T_Qor_UserData u, T_Qor_HSession h, T_Qor_UInt8, T_Qor_UInt8,
                         T_Qor_SessionMediaDecision*, T_Qor_UInt8 n) {
    return Note(u, h, 9, "slot 9 count " + std::to_string(n));
  };
  l.fnModifyResult = [](T_Qor_UserData u, T_Qor_HSession h, T_Qor_Status r, T_Qor_UInt16 code,
                        T_Qor_HString, T_Qor_SessionMediaDecision*, T_Qor_UInt8) {
    return Note(u, h, 10, "slot 10 " + std::to_string(r) + " " + std::to_string(code));
  };
  l.fnEnded = [](T_Qor_UserData u, T_Qor_HSession h, T_Qor_Int32 r) {
    return Note(u, h, 13, "slot 13 reason " + std::to_string(r));
  };
  l.fnRedirected = [](T_Qor_UserData u, T_Qor_HSession h) { return Note(u, h, 14, "slot 14"); };
  l.fnReserved = [](T_Qor_UserData u, T_Qor_HSession h) { return Note(u, h, 15, "slot 15"); };
  return l;
}

// An SDP of the far end with one audio line (and extra attribute lines).
inline std::string PeerSdp(const char* pDirection = "sendrecv", const std::string& extra = "") {
  return std::string("v=0\r\no=peer 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n") +
         "m=audio 40000 RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\na=" + pDirection + "\r\n" + extra;
}
// Precondition lines of a peer that has reserved nothing yet.
constexpr const char* kQosNone =
    "a=curr:qos local none\r\na=curr:qos remote none\r\n"
    "a=des:qos mandatory local sendrecv\r\na=des:qos mandatory remote sendrecv\r\n";

// Precondition lines of a peer that has reserved both ways.
constexpr const char* kQosMet =
    "a=curr:qos local sendrecv\r\na=curr:qos remote sendrecv\r\n"
    "a=des:qos mandatory local sendrecv\r\na=des:qos mandatory remote sendrecv\r\n";

class SessionWorld {
 public:
  explicit SessionWorld(const std::string& config = "")
      : world(controller_test::Entry("AudioCodecs", "PCMA;") + controller_test::IpCanEntry("WLAN") +
                  config,
              SessionNeighbours()) {
    CoreText address("127.0.0.1");
    Qor_ServiceManagerSetLineLocalAddress(world.manager, 0, address.h);
    Qor_ServiceManagerSetLineNatType(world.manager, 0, 0);  // open: no STUN
    Qor_ServiceManagerGetMutex(world.manager, &hMutex);
    createStatus = Qor_SessionManagerCreate(&manager);
  }
  ~SessionWorld() {
    Qor_SessionManagerDestroy(&manager);
    fake_call::Reset();
  }
  SessionWorld(const SessionWorld&) = delete;
  SessionWorld& operator=(const SessionWorld&) = delete;

  // An outgoing session from alice to bob with one audio entry and a listener.
  T_Qor_HSession Outgoing(bool bIetf = true) {
    T_Qor_HSession h = nullptr;
    Qor_SessionManagerCreateSession(manager, 0, &h);
    T_Qor_HCallInfo hInfo = h->hCallInfo;
    T_Qor_HSipUri hLocal = Uri("sip:alice@127.0.0.1"), hRemote = Uri("sip:bob@127.0.0.1");
    Qor_SessionManagerSetLocalUri(hInfo, hLocal);
    Qor_SessionManagerSetRemoteUri(hInfo, hRemote);
    Qor_SipUriDestroy(&hLocal);
    Qor_SipUriDestroy(&hRemote);
    if (bIetf) Qor_SessionManagerSetIetfMode(hInfo);
    T_Qor_UInt8 index = 0;
    T_Qor_MediaEntry* pEntry = nullptr;
    Qor_SessionManagerCreateMediaEntry(hInfo, e_Qor_MediaKind_Audio, &index, &pEntry);
    Listen(h);
    return h;
  }
  void Listen(T_Qor_HSession h) {
    const T_Qor_SessionListener listener = Listener();
    T_Qor_UInt16 id = 0;
    Qor_SessionManagerAddListener(h, &heard, &listener, &id);
  }
  static T_Qor_HSipUri Uri(const char* pText) {
    CoreText text(pText);
    T_Qor_HSipUri h = nullptr;
    Qor_SipUriParse(&h, text.h);
    return h;
  }
  T_Qor_Int32 State(T_Qor_HSession h) const {
    Qor_MutexGuard lock(hMutex);  // timers change states on their own thread
    T_Qor_Int32 e = -1;
    Qor_SessionManagerGetState(h, &e);
    return e;
  }
  // What the listener heard, read and cleared under the ServiceManager
  // mutex: timers (reservations, session refreshes) notify on their own thread.
  std::vector<std::string> Slots() const {
    Qor_MutexGuard lock(hMutex);
    return heard.slots;
  }
  bool HeardSlot(const std::string& text) const {
    Qor_MutexGuard lock(hMutex);
    return heard.Has(text);
  }
  void ClearSlots() {
    Qor_MutexGuard lock(hMutex);
    heard.slots.clear();
  }
  bool Alive(T_Qor_HSession h) const {
    return Qor_SessionManagerIsSessionAlive(h) == e_Qor_Status_Success;
  }

  controller_test::World world;
  T_Qor_Mutex hMutex = nullptr;
  T_Qor_HSessionManager manager = nullptr;
  T_Qor_Status createStatus = 0;
  Heard heard;
};

// A response of the far end to our INVITE (or another request).
inline T_Qor_HSipMessage Response(const std::string& codeAndText, const std::string& headers = "",
                                  const std::string& body = "", const char* pMethod = "INVITE") {
  std::string all = std::string("Via: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK1\n") +
                    "From: <sip:alice@127.0.0.1>;tag=local\nTo: <sip:bob@127.0.0.1>;tag=remote\n" +
                    "Call-ID: call-1\nCSeq: 1 " + pMethod + "\nContact: <sip:bob@127.0.0.1:5070>\n" +
                    headers + (headers.empty() ? "" : "\n");
  if (!body.empty()) all += "Content-Type: application/sdp\n";
  if (!all.empty() && all.back() == '\n') all.pop_back();
  return fake_call::Parse("SIP/2.0 " + codeAndText, all, body);
}

// A request of the far end (INVITE and in-dialog requests).
inline T_Qor_HSipMessage Request(const std::string& method, const std::string& headers = "",
                                 const std::string& body = "") {
  std::string all = std::string("Via: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK2\n") +
                    "From: <sip:carol@127.0.0.1>;tag=far\nTo: <sip:bob@127.0.0.1>\n" +
                    "Call-ID: in-1\nCSeq: 1 " + method + "\nContact: <sip:carol@127.0.0.1:5070>\n" +
                    "Max-Forwards: 70\n" + headers + (headers.empty() ? "" : "\n");
  if (!body.empty()) all += "Content-Type: application/sdp\n";
  if (!all.empty() && all.back() == '\n') all.pop_back();
  return fake_call::Parse(method + " sip:bob@127.0.0.1 SIP/2.0", all, body);
}

// The values of one header in a sent message's text, joined with "," (the
// kit writes a list header one value a line).
inline std::string Header(const std::string& text, const std::string& name) {
  std::string joined;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find("\r\n", at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    if (line.compare(0, name.size() + 2, name + ": ") == 0)
      joined += (joined.empty() ? "" : ",") + line.substr(name.size() + 2);
    at = end + 2;
  }
  return joined;
}

// Frees a parsed message at the end of a scope.
struct Msg {
  explicit Msg(T_Qor_HSipMessage hMessage) : h(hMessage) {}
  ~Msg() { Qor_SipMessageDestroy(&h); }
  Msg(const Msg&) = delete;
  Msg& operator=(const Msg&) = delete;
  operator T_Qor_HSipMessage() const { return h; }
  T_Qor_HSipMessage h;
};

}  // namespace session_test

#endif
