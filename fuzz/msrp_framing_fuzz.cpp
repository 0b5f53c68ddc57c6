// Arbitrary bytes through the framing and the message reader, as a peer's
// stream reaches the receive loop: the first byte sets the segment size,
// the rest is the stream. Every delivery fits a part and is a run of the
// stream; the messages read are the same whether the stream came in
// segments or in one piece; a response framed without the framer is the
// framer's next delivery, read alike.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "msrp_fuzz_common.h"
#include "qor_msrp_private.h"

using namespace msrp_fuzz;

namespace {

// What the reader made of the complete messages, in order.
// The in-place reading of an answer's first line means what the full
// response reader makes of it, whenever that one takes the answer.
void RequireSameAsFullRead(const T_Qor_MsrpDelivery& d, std::string_view id, T_Qor_UInt32 code) {
  T_Qor_MsrpResponse* pResponse = nullptr;
  Require(Qor_MsrpResponseCreate(&pResponse) == 10);
  const char* pNext = nullptr;
  if (Qor_MsrpResponseParse(pResponse, d.pBytes, d.pBytes + d.uiLength, &pNext) == 10 &&
      pResponse->pResponseLine != nullptr) {
    std::string fullId;
    Qor_StringConvertStringToUtf8Text(pResponse->pResponseLine->hTransactionId, &fullId);
    Require(fullId == id);
    Require(code == 0 || pResponse->pResponseLine->uiStatusCode == code);
  }
  Qor_MsrpResponseDestroy(&pResponse);
}

class Reader {
 public:
  explicit Reader(const std::string& stream) : stream_(stream) { Require(Qor_MsrpFramerCreate(&framer_) == 10); }
  ~Reader() {
    Qor_MsrpChunkDestroy(&open_);
    Qor_MsrpFramerDestroy(&framer_);
  }

  // Every other segment goes as the receive loop reads the socket: into
  // room asked for more than the read brings, then committed.
  void Put(size_t from, size_t count) {
    const auto uiCount = static_cast<T_Qor_UInt32>(count);
    if (++puts_ % 2 == 0) {
      char* pRoom = nullptr;
      Require(Qor_MsrpFramerRoom(framer_, uiCount + 100, &pRoom) == 10);
      std::copy_n(stream_.data() + from, count, pRoom);
      Require(Qor_MsrpFramerCommit(framer_, uiCount) == 10);
    } else {
      Require(Qor_MsrpFramerPut(framer_, stream_.data() + from, uiCount) == 10);
    }
    T_Qor_MsrpDelivery d = {};
    while (true) {
      // A response a session frames itself is the one the framer delivers next.
      std::string framedId;
      T_Qor_UInt32 framedCode = 0;
      const size_t framedLength = FramedResponse(&framedId, &framedCode);
      if (Qor_MsrpFramerNext(framer_, &d) != 10) {
        Require(framedLength == 0);
        break;
      }
      if (framedLength != 0) {
        std::string_view id;
        T_Qor_UInt32 code = 0;
        Require(d.bEndLineFound != 0 && d.bPartial == 0 && d.uiLength == framedLength);
        Require(qor_msrp::ReadResponseStart(std::string_view(d.pBytes, d.uiLength), &id, &code));
        Require(id == framedId && code == framedCode);
      }
      Require(d.uiLength > 0 && d.uiLength <= kQorMsrpPartSize);
      delivered_ += d.uiLength;
      if (d.bEndLineFound != 0) {
        const std::string_view bytes(d.pBytes, d.uiLength);
        Require(bytes.substr(bytes.size() - 2) == "\r\n");
      }
      Read(d);
    }
    T_Qor_UInt64 dropped = 0;
    Qor_MsrpFramerGetDropped(framer_, &dropped);
    Require(delivered_ + dropped <= from + count);
  }

  std::vector<std::string> messages;

 private:
  // The length of the response FrameResponse frames at the start of what
  // the framer holds (0 for none), with its id and code.
  size_t FramedResponse(std::string* pId, T_Qor_UInt32* puiCode) {
    const char* pBytes = nullptr;
    T_Qor_UInt32 uiLength = 0;
    std::string_view id;
    size_t length = 0;
    if (Qor_MsrpFramerAtStart(framer_, &pBytes, &uiLength) != 10 ||
        !qor_msrp::FrameResponse(std::string_view(pBytes, uiLength), &id, puiCode, &length)) {
      return 0;
    }
    pId->assign(id);
    return length;
  }
  void Read(const T_Qor_MsrpDelivery& d) {
    const char* pNext = nullptr;
    T_Qor_Int32 kind = 0;
    if (d.bPartial == 0) {
      Qor_MsrpChunkDestroy(&open_);
      Require(Qor_MsrpChunkCreate(&open_) == 10);
      Require(Qor_MsrpRequestKind(d.pBytes, d.pBytes + d.uiLength, &kind) == 10);
      if (kind == e_Qor_MsrpKind_Report) {
        if (d.bEndLineFound != 0) messages.push_back("report");
        return;
      }
      if (kind == e_Qor_MsrpKind_Response) {
        // As a session reads the answer to its chunk: the first line's id and code, in place.
        std::string_view id;
        T_Qor_UInt32 code = 0;
        if (d.bEndLineFound != 0 && qor_msrp::ReadResponseStart(std::string_view(d.pBytes, d.uiLength), &id, &code)) {
          Require(id.data() > d.pBytes && id.data() + id.size() <= d.pBytes + d.uiLength);
          RequireSameAsFullRead(d, id, code);
          messages.push_back("response " + std::string(id) + " " + std::to_string(code));
        }
        return;
      }
      Qor_MsrpSendParse(open_, d.pBytes, d.pBytes + d.uiLength, kind == 0 ? 0 : 2, d.bEndLineFound,
                        1u << 20, &pNext);
    } else if (open_->pMessage != nullptr && open_->pMessage->pEndLine != nullptr) {
      Qor_MsrpBodyContinue(open_, d.pBytes, d.pBytes + d.uiLength, d.bEndLineFound, 1u << 20, &pNext);
    }
    if (d.bEndLineFound == 0) return;
    const T_Qor_MsrpMessage* m = open_->pMessage;
    std::string text = std::to_string(open_->uiAnswerStatus);
    if (m != nullptr && m->pContentInfo != nullptr) {
      const T_Qor_MsrpContent* c = m->pContentInfo->pContent;
      text.append(reinterpret_cast<const char*>(c->pData), c->uiLength);
    }
    messages.push_back(text);
    Qor_MsrpChunkDestroy(&open_);
  }

  const std::string& stream_;
  T_Qor_MsrpFramer* framer_ = nullptr;
  unsigned puts_ = 0;
  T_Qor_MsrpChunk* open_ = nullptr;
  T_Qor_UInt64 delivered_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string stream(reinterpret_cast<const char*>(data) + 1, size - 1);
  const size_t segment = data[0] + 1u;
  Reader pieces(stream);
  for (size_t at = 0; at < stream.size(); at += segment) {
    pieces.Put(at, stream.size() - at < segment ? stream.size() - at : segment);
  }
  Reader whole(stream);
  whole.Put(0, stream.size());
  Require(pieces.messages == whole.messages);
  return 0;
}
