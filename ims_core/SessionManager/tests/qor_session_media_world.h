// A session on its own for the media and call information tests: the
// controller's world with a line address, an SDP provider over a codec set,
// a bare session record with its lock and the call information made for it.
// The remote side's SDP comes in as text; the local SDP goes out as text.
#ifndef QOR_SESSION_MEDIA_WORLD_H
#define QOR_SESSION_MEDIA_WORLD_H

#include <sstream>
#include <string>
#include <vector>

#include "controller_world.h"
#include "core_text.h"
#include "qor_call_info_private.h"
#include "qor_memory.h"
#include "qor_msrp_file.h"
#include "qor_session_media_private.h"
#include "qor_session_private.h"

// Holds the session, its SDP provider and the call information as public members, so that a test
// can set a state or a flag directly. Set-up reports through createStatus and addStatus instead of
// asserting. Sdp() and what builds on it need a call information that was really made.
class MediaWorld {
 public:
  // The order matters: the provider needs the codec manager, and the session must have its mutex
  // and provider before the call information is made from it.
  explicit MediaWorld(const char* pCodecs = "AMR;PCMA;", const char* pAddress = "127.0.0.1") {
    CoreText address(pAddress);
    Qor_ServiceManagerSetLineLocalAddress(world.manager, 0, address.h);
    Qor_AvmManagerCreateFromText(pCodecs, &hAvm);
    Qor_SdpProvider_Create(hAvm, nullptr, &hProvider);
    Qor_SessionManagerCreateFileAttributeNames();
    Qor_MutexCreate(&session.hMutex);
    session.hSdpProvider = hProvider;
    createStatus = Qor_SessionManagerCreateCallInfo(&session, &hCallInfo);
    // A failed creation leaves the handle null, and createStatus then tells the test why.
    if (hCallInfo != nullptr) Qor_SdpProvider_InitLocalSession(hCallInfo->hSdp);
  }
  // The call information goes first, while the session's mutex and the provider still exist. After
  // that the provider goes before the codec manager it was created from.
  ~MediaWorld() {
    // Just the pointer array is freed here. Its elements point into the decisions vector, which
    // releases them itself.
    Qor_Free(&session.ppMediaDecisions);
    Qor_SessionManagerDestroyCallInfo(&hCallInfo);
    Qor_MutexDestroy(&session.hMutex);
    Qor_SessionManagerFreeFileAttributeNames();
    Qor_SdpProvider_Destroy(&hProvider);
    Qor_AvmManagerDestroy(&hAvm);
  }
  MediaWorld(const MediaWorld&) = delete;
  MediaWorld& operator=(const MediaWorld&) = delete;

  T_Qor_SdpContext Sdp() const { return hCallInfo->hSdp; }

  // The text is taken by its length and the encoder's buffer is freed here, so the caller owns a
  // plain copy. A failure gives "<failed>", from which Lines() picks nothing for SDP prefixes.
  std::string Local() const {
    char* pText = nullptr;
    T_Qor_UInt16 length = 0;
    if (Qor_SdpProvider_EncodeLocalSdp(Sdp(), 0, &pText, &length) != e_Qor_Status_Success)
      return "<failed>";
    std::string text(pText, length);
    Qor_Free(&pText);
    return text;
  }
  // The local lines that start with one of the prefixes, in order.
  std::vector<std::string> Lines(const std::vector<std::string>& prefixes) const {
    return LinesOf(Local(), prefixes);
  }
  static std::vector<std::string> LinesOf(const std::string& body,
                                          const std::vector<std::string>& prefixes) {
    // Lines are cut at LF and lose one trailing CR, so expectations are written without line ends.
    std::vector<std::string> out;
    std::istringstream in(body);
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      for (const std::string& p : prefixes)
        if (line.compare(0, p.size(), p) == 0) {
          out.push_back(line);
          // Stops at the first matching prefix, so a line that fits two of them is listed once.
          break;
        }
    }
    return out;
  }
  T_Qor_Status Receive(const std::string& body) {
    // The copy has exactly the body's bytes and no terminating zero, so the decoder has to keep to
    // the length. The length goes in as 16 bits, so a body must stay below 65536 bytes.
    std::vector<char> exact(body.begin(), body.end());
    T_Qor_Bool mismatch = 0;
    return Qor_SdpProvider_SetRemoteSdp(Sdp(), static_cast<T_Qor_UInt16>(exact.size()),
                                        exact.data(), &mismatch);
  }
  // Takes the peer's answer to our offer.
  T_Qor_Status Answer(const std::string& media) {
    // Negotiation runs only on an SDP that was taken; otherwise the status of the decoding is
    // returned.
    const T_Qor_Status status = Receive(Body(media));
    return status != e_Qor_Status_Success ? status : Qor_SdpProvider_Negotiate(Sdp());
  }
  // The media text follows the t= line directly and brings its own CRLFs. Attributes put before
  // its first m= line therefore belong to the session.
  static std::string Body(const std::string& media, const char* pAddress = "192.0.2.1") {
    return std::string("v=0\r\no=bob 1 1 IN IP4 ") + pAddress + "\r\ns=-\r\nc=IN IP4 " + pAddress +
           "\r\nt=0 0\r\n" + media;
  }

  T_Qor_MediaEntry* Add(T_Qor_UInt32 eKind) {
    T_Qor_UInt8 index = 255;
    T_Qor_MediaEntry* pEntry = nullptr;
    addStatus = Qor_SessionManagerCreateMediaEntry(hCallInfo, eKind, &index, &pEntry);
    return pEntry;
  }
  // Pending media decisions of a remote modification: (index, mark) pairs.
  void Decisions(const std::vector<std::pair<T_Qor_UInt8, T_Qor_UInt16>>& list) {
    // Drops the array of an earlier call, so a test may set decisions more than once.
    Qor_Free(&session.ppMediaDecisions);
    // The vector gets its full size before addresses are taken from it. Growing it later could
    // move the elements and leave the session with stale pointers.
    decisions.assign(list.size(), T_Qor_SessionMediaDecision{});
    // One pointer more than needed keeps the size above zero for an empty list.
    Qor_AllocT(sizeof(T_Qor_SessionMediaDecision*) * (list.size() + 1), &session.ppMediaDecisions);
    for (size_t i = 0; i < list.size(); ++i) {
      decisions[i].ucMediaIndex = list[i].first;
      decisions[i].usChangeMark = list[i].second;
      session.ppMediaDecisions[i] = &decisions[i];
    }
    session.ucMediaDecisionCount = static_cast<T_Qor_UInt8>(list.size());
  }

  controller_test::World world{""};
  T_Qor_AvmManager hAvm = nullptr;
  T_Qor_SdpProvider hProvider = nullptr;
  T_Qor_Session session{};
  T_Qor_HCallInfo hCallInfo = nullptr;
  T_Qor_Status createStatus = 0;
  T_Qor_Status addStatus = 0;
  std::vector<T_Qor_SessionMediaDecision> decisions;
};

// A description that frees itself.
struct Description {
  // On failure p stays null, so status has to be looked at before the arrow operator is used.
  explicit Description(T_Qor_MediaEntry* pEntry) {
    status = Qor_SessionManagerGetMediaDescription(pEntry, &p);
  }
  ~Description() { Qor_SessionManagerFreeMediaDescription(&p); }
  Description(const Description&) = delete;
  Description& operator=(const Description&) = delete;
  T_Qor_MediaDescription* operator->() const { return p; }
  T_Qor_MediaDescription* p = nullptr;
  T_Qor_Status status = 0;
};

// A null handle reads as "<null>", which keeps it apart from an empty string.
inline std::string TextOf(T_Qor_HString h) { return h == nullptr ? "<null>" : Utf8Of(h); }

#endif
