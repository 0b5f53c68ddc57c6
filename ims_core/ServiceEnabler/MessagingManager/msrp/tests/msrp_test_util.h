// MSRP records in tests: the text of a core string, the bytes a writer
// gives, and received messages read into chunks that release themselves.
#ifndef MSRP_TEST_UTIL_H
#define MSRP_TEST_UTIL_H

#include <cctype>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "qor_msrp.h"
#include "qor_session_media.h"

// A null handle gives an empty text, which is how a message without a body shows up in
// Owner::types.
inline std::string Utf8(T_Qor_HString h) {
  std::string text;
  if (h != nullptr) Qor_StringConvertStringToUtf8Text(h, &text);
  return text;
}

// A whole file's bytes; empty when it cannot be read.
inline std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs a writer twice, as callers do: once to measure, once into a buffer of that size.
template <typename Write>
std::string Written(Write write, T_Qor_Status* pStatus = nullptr) {
  T_Qor_UInt32 needed = 0;
  T_Qor_Status status = write(nullptr, 0, &needed);
  // Either status counts as a measurement. Any other ends the call here, with the status passed on
  // and an empty string returned.
  if (status == e_Qor_Status_InsufficientBuffer || status == e_Qor_Status_Success) {
    std::string out(needed, '\0');
    T_Qor_UInt32 length = 0;
    status = write(out.data(), needed, &length);
    // The second call's own length decides the size, so a write that fails without setting it
    // yields an empty string rather than a buffer of zeros.
    out.resize(length);
    if (pStatus != nullptr) *pStatus = status;
    return out;
  }
  if (pStatus != nullptr) *pStatus = status;
  return std::string();
}

// A test name made of the case's text: its letters and digits, the rest "_".
inline std::string CaseName(std::string text, size_t index) {
  for (char& c : text) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  // The index keeps names apart when texts collapse into one: "a b" at 0 and "a-b" at 1 become
  // 0_a_b and 1_a_b.
  return std::to_string(index) + "_" + text;
}

// Owns its chunk from construction to destruction. Copying is deleted because two destructors
// would release the same chunk.
struct ReadChunk {
  T_Qor_MsrpChunk* p = nullptr;
  T_Qor_Status status = 0;
  // Set while parsing the caller's string, of which no copy is kept here, so use it only while
  // that string lives.
  const char* pNext = nullptr;
  ReadChunk() { Qor_MsrpChunkCreate(&p); }
  // Delegating first means the chunk exists before the parse fills it. The kind is looked up
  // beforehand because the parse takes 0 for a SEND and 2 for anything else.
  ReadChunk(const std::string& bytes, bool endLineInBuffer = true, T_Qor_UInt64 limit = 0) : ReadChunk() {
    T_Qor_Int32 kind = 0;
    Qor_MsrpRequestKind(bytes.data(), bytes.data() + bytes.size(), &kind);
    status = Qor_MsrpSendParse(p, bytes.data(), bytes.data() + bytes.size(),
                               kind == e_Qor_MsrpKind_Send ? 0 : 2, endLineInBuffer ? 1 : 0,
                               limit, &pNext);
  }
  ~ReadChunk() { Qor_MsrpChunkDestroy(&p); }
  ReadChunk(const ReadChunk&) = delete;
  ReadChunk& operator=(const ReadChunk&) = delete;

  T_Qor_MsrpHeaders* Headers() const { return p->pMessage->pHeaders; }
  std::string Body() const {
    const T_Qor_MsrpContentInfo* pInfo = p->pMessage->pContentInfo;
    if (pInfo == nullptr || pInfo->pContent->uiLength == 0) return std::string();
    return std::string(reinterpret_cast<const char*>(pInfo->pContent->pData), pInfo->pContent->uiLength);
  }
  std::string Rewritten() const {
    const T_Qor_UInt32 length = p->pMessage->pContentInfo != nullptr
                                    ? p->pMessage->pContentInfo->pContent->uiLength
                                    : 0;
    // Written calls this twice, first without a buffer; both calls pass the same body length, so
    // the measured size fits the write.
    return Written([&](char* b, T_Qor_UInt32 c, T_Qor_UInt32* l) {
      return Qor_MsrpRequestWrite(p->pMessage, 0, length, b, c, l);
    });
  }
};

// One side's MSRP media description with its path text, accepting every type.
struct Description {
  // Points at hAccept in this same object, so a copy would refer to another object's member and
  // both would destroy the same strings.
  T_Qor_MsrpMediaDescription d = {};
  T_Qor_HString hAccept = nullptr;
  explicit Description(const std::string& path) {
    Qor_StringCreateFromAscii(path.c_str(), &d.hPath);
    Qor_StringCreateFromAscii("*", &hAccept);
    d.phAcceptTypes = &hAccept;
    d.ucAcceptTypeCount = 1;
  }
  ~Description() {
    Qor_StringDestroy(&d.hPath);
    Qor_StringDestroy(&hAccept);
  }
  Description(const Description&) = delete;
  Description& operator=(const Description&) = delete;
};

inline std::string Url(uint16_t port, const std::string& id) {
  return "msrp://127.0.0.1:" + std::to_string(port) + "/" + id + ";tcp";
}

// What one session told its owner.
struct Owner {
  // Session threads add to the lists under this lock. It is not recursive, so whoever holds it
  // must read the fields directly instead of calling Copy or Count.
  std::mutex lock;
  std::vector<std::string> bodies;
  std::vector<std::string> types;
  std::vector<int> connection;
  std::vector<int> results;
  std::vector<int> reports;
  std::vector<std::string> sent;
  std::vector<std::string> abortedBodies;  // what an interrupted incoming message had brought
  int aborted = 0;
  std::set<std::thread::id> resultThreads;  // the threads results and sent events came on

  void Clear() {  // between cases, once the sessions are gone
    std::lock_guard<std::mutex> guard(lock);
    *this = Owner();
  }
  Owner() = default;
  // A mutex cannot be assigned, hence the list by hand: a field added to Owner but not here would
  // survive Clear. It takes no lock itself, as Clear already holds it.
  Owner& operator=(const Owner& o) {  // the lists, not the lock
    bodies = o.bodies;
    types = o.types;
    connection = o.connection;
    results = o.results;
    reports = o.reports;
    sent = o.sent;
    abortedBodies = o.abortedBodies;
    aborted = o.aborted;
    resultThreads = o.resultThreads;
    return *this;
  }

  // The lambdas capture nothing, so they fit plain function pointers and find their owner through
  // pUserData. The Owner must therefore stay in place until its sessions are destroyed.
  T_Qor_MsrpSessionCallbacks Callbacks() {
    T_Qor_MsrpSessionCallbacks c = {};
    c.pUserData = this;
    c.m_fpContentReceived = [](T_Qor_MsrpContentInfo* p, void* u, T_Qor_UInt8*) {
      auto* o = static_cast<Owner*>(u);
      // Body and type go in under one lock, so the same index names one message in both lists.
      std::lock_guard<std::mutex> guard(o->lock);
      o->bodies.emplace_back(reinterpret_cast<const char*>(p->pContent->pData), p->pContent->uiLength);
      o->types.push_back(Utf8(p->pContent->hContentType));
      // The callback releases the content, so everything needed must be copied out before this.
      Qor_MsrpContentInfoDestroy(&p);
    };
    // Kind 0 is filed as a report and any other as a result: a 200 of each kind leaves one entry
    // in either list.
    c.m_fpResultReceived = [](T_Qor_HString, T_Qor_Int32 s, T_Qor_Int32 kind, void* u) {
      auto* o = static_cast<Owner*>(u);
      std::lock_guard<std::mutex> guard(o->lock);
      (kind == 0 ? o->reports : o->results).push_back(s);
      o->resultThreads.insert(std::this_thread::get_id());
    };
    c.m_fpMessageSent = [](T_Qor_Int32, T_Qor_HString h, void* u) {
      auto* o = static_cast<Owner*>(u);
      std::lock_guard<std::mutex> guard(o->lock);
      o->sent.push_back(Utf8(h));
      o->resultThreads.insert(std::this_thread::get_id());
    };
    c.m_fpTransferAborted = [](T_Qor_HString, void*, T_Qor_Int32, T_Qor_MsrpContentInfo* p, void* u, T_Qor_UInt8*) {
      auto* o = static_cast<Owner*>(u);
      std::lock_guard<std::mutex> guard(o->lock);
      o->aborted++;
      // An interruption without content still counts in aborted, so that count can exceed the
      // number of abortedBodies.
      if (p != nullptr) {
        o->abortedBodies.emplace_back(reinterpret_cast<const char*>(p->pContent->pData), p->pContent->uiLength);
        Qor_MsrpContentInfoDestroy(&p);
      }
    };
    c.m_fpConnectionStatus = [](T_Qor_Int32 s, void* u) {
      auto* o = static_cast<Owner*>(u);
      std::lock_guard<std::mutex> guard(o->lock);
      o->connection.push_back(s);
    };
    return c;
  }
  // Pass one of this owner's own lists: the lock guards no other, and the reference delays reading
  // until it is held.
  template <typename T>
  std::vector<T> Copy(const std::vector<T>& list) {  // while the session may still add to it
    std::lock_guard<std::mutex> guard(lock);
    return list;
  }
  int Aborted() {
    std::lock_guard<std::mutex> guard(lock);
    return aborted;
  }
  int LastConnection() {
    std::lock_guard<std::mutex> guard(lock);
    // Zero stands for no event yet, so a test can poll for a status from the start.
    return connection.empty() ? 0 : connection.back();
  }
  template <typename T>
  size_t Count(const std::vector<T>& list) {
    std::lock_guard<std::mutex> guard(lock);
    return list.size();
  }
};

inline std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  // The i / 7 term breaks the 256-byte cycle of i * 131, so misplaced chunks show: byte 0 is 0,
  // while bytes 256 and 2048 are both 36.
  for (size_t i = 0; i < size; i++) bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
  return bytes;
}

// The caller destroys the result. The defaults make a whole message; a message in pieces sets
// bPiece throughout and bLast only on its final piece.
inline T_Qor_MsrpContentInfo* ContentOf(const std::string& bytes, bool bPiece = false, bool bLast = true) {
  T_Qor_MsrpContentInfo* p = nullptr;
  Qor_MsrpContentInfoCreate(&p);
  Qor_StringCreateFromAscii("application/octet-stream", &p->pContent->hContentType);
  if (!bytes.empty()) Qor_MsrpContentSetData(p->pContent, bytes.data(), static_cast<T_Qor_UInt32>(bytes.size()));
  p->bPieceMode = bPiece ? 1 : 0;
  p->bLastPiece = bLast ? 1 : 0;
  return p;
}

#endif
