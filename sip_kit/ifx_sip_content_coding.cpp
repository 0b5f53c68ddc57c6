// Bodies sent with a Content-Encoding (RFC 3261 20.12): gzip and deflate
// undone before anyone reads the body, the header dropped with them, so
// every reader above the kit sees the body as its sender wrote it. The
// codings are undone last one first, as they were applied. A decoded body
// never grows past what a message may hold: a small compressed body must
// not make us hold megabytes.
#include <zlib.h>

#include <strings.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "ifx_sip_message_private.h"

namespace {

constexpr int kZlibWindow = 15;
constexpr int kGzipWindow = 16 + 15;
constexpr int kRawWindow = -15;

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// One stream inflated whole into *psOut, at most uiCap bytes.
int Inflate(std::string_view in, int iWindow, uint32_t uiCap, std::string* psOut) {
  z_stream z{};
  if (inflateInit2(&z, iWindow) != Z_OK) return IFX_SIP_CODING_CORRUPT;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  psOut->clear();
  char chunk[4096];
  int iResult = Z_OK;
  while (iResult == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(chunk);
    z.avail_out = sizeof chunk;
    iResult = inflate(&z, Z_NO_FLUSH);
    const size_t uiGot = sizeof chunk - z.avail_out;
    if (psOut->size() + uiGot > uiCap) {
      iResult = Z_MEM_ERROR;
      break;
    }
    psOut->append(chunk, uiGot);
    if (iResult == Z_BUF_ERROR && z.avail_in == 0) break;  // the stream stops short
  }
  inflateEnd(&z);
  if (iResult == Z_MEM_ERROR) return IFX_SIP_CODING_TOO_LARGE;
  // A stream that stops short or carries bytes after its end is corrupt.
  return iResult == Z_STREAM_END && z.avail_in == 0 ? IFX_SIP_CODING_OK : IFX_SIP_CODING_CORRUPT;
}

// "deflate" is the zlib format (RFC 1950), though some peers send the bare
// deflate stream (RFC 1951) under that name: both are taken.
int Undo(std::string_view coding, std::string_view in, uint32_t uiCap, std::string* psOut) {
  if (EqualsNoCase(coding, "identity")) {
    if (in.size() > uiCap) return IFX_SIP_CODING_TOO_LARGE;
    psOut->assign(in);
    return IFX_SIP_CODING_OK;
  }
  if (EqualsNoCase(coding, "gzip") || EqualsNoCase(coding, "x-gzip"))
    return Inflate(in, kGzipWindow, uiCap, psOut);
  if (!EqualsNoCase(coding, "deflate")) return IFX_SIP_CODING_UNKNOWN;
  const int iZlib = Inflate(in, kZlibWindow, uiCap, psOut);
  return iZlib == IFX_SIP_CODING_CORRUPT ? Inflate(in, kRawWindow, uiCap, psOut) : iZlib;
}

// The codings of every Content-Encoding instance, in the order applied.
bool Codings(const x_IFX_SIP_Message* pMsg, std::vector<std::string>* pCodings) {
  x_IFX_SIP_Header xHeader{};
  for (uint32_t i = 1; IFX_SIP_GetHeaderByName(pMsg, "Content-Encoding", i, &xHeader) == 0; ++i) {
    std::string sValue(IFX_SIP_HdrValueSize(&xHeader) + 1, '\0');
    if (IFX_SIP_HdrGetValue(&xHeader, &sValue[0], static_cast<uint32_t>(sValue.size())) != 0)
      return false;
    sValue.resize(std::strlen(sValue.c_str()));
    std::string_view rest = sValue;
    while (!rest.empty()) {
      const size_t uiComma = rest.find(',');
      const std::string_view coding = Trimmed(rest.substr(0, uiComma));
      if (!coding.empty()) pCodings->emplace_back(coding);
      rest = uiComma == std::string_view::npos ? std::string_view() : rest.substr(uiComma + 1);
    }
  }
  return true;
}

void DropContentEncoding(x_IFX_SIP_Message* pMsg) {
  x_IFX_SIP_Header xHeader{};
  while (IFX_SIP_GetHeaderByName(pMsg, "Content-Encoding", 1, &xHeader) == 0 &&
         IFX_SIP_RemoveHeader(pMsg, &xHeader) == 0) {
  }
}

}  // namespace

int IFX_SIP_ContentDecode(std::string_view coding, std::string_view in, uint32_t uiCap,
                          std::string* psOut) {
  if (psOut == nullptr) return IFX_SIP_CODING_CORRUPT;
  return Undo(Trimmed(coding), in, uiCap, psOut);
}

int IFX_SIP_AddAcceptedCodings(x_IFX_SIP_Message* pMsg) {
  // The kit takes one element per header instance: the list goes in element by element.
  std::string_view rest = IFX_SIP_ACCEPTED_CODINGS;
  x_IFX_SIP_Header xHeader{};
  while (!rest.empty()) {
    const size_t uiComma = rest.find(',');
    const std::string coding(rest.substr(0, uiComma));
    if (IFX_SIP_AddHeaderByName(pMsg, "Accept-Encoding", coding.c_str(), &xHeader) != 0) return -1;
    rest = uiComma == std::string_view::npos ? std::string_view() : rest.substr(uiComma + 1);
  }
  return 0;
}

int IFX_SIP_MsgDecodeContent(x_IFX_SIP_Message* pMsg) {
  if (pMsg == nullptr) return IFX_SIP_CODING_CORRUPT;
  std::vector<std::string> codings;
  if (!Codings(pMsg, &codings)) return IFX_SIP_CODING_CORRUPT;
  if (codings.empty()) return IFX_SIP_CODING_OK;
  std::string sBody = pMsg->sBody, sNext;
  for (auto it = codings.rbegin(); it != codings.rend(); ++it) {
    const int iResult = Undo(*it, sBody, IFX_SIP_MAX_MESSAGE, &sNext);
    if (iResult != IFX_SIP_CODING_OK) return iResult;
    sBody.swap(sNext);
  }
  if (IFX_SIP_MsgSetBody(pMsg, sBody.data(), static_cast<uint32_t>(sBody.size())) != 0)
    return IFX_SIP_CODING_TOO_LARGE;
  DropContentEncoding(pMsg);
  return IFX_SIP_CODING_OK;
}
