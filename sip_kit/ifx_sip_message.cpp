// Kit messages on libosip2: life cycle, wire parsing and writing, the start
// line and the raw body.
#include <strings.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <new>
#include <optional>
#include <utility>

#include "ifx_sip_message_private.h"

using ifx_sip::CopyOut;

namespace {

constexpr std::string_view kCrlf = "\r\n";

// Where the next control byte, DEL, '"' or '\\' is (none of them in most of
// a header block but the line ends), from i on; the size when there is none.
// Sixteen bytes a step where the processor has the instructions for it.
size_t NextNotPlain(std::string_view block, size_t i) {
#if defined(__SSE2__)
  const __m128i kLastControl = _mm_set1_epi8(0x1f);
  const __m128i kDel = _mm_set1_epi8(0x7f);
  const __m128i kQuote = _mm_set1_epi8('"');
  const __m128i kBackslash = _mm_set1_epi8('\\');
  for (; i + 16 <= block.size(); i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block.data() + i));
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(bytes, kLastControl), bytes);
    const __m128i marks = _mm_or_si128(_mm_cmpeq_epi8(bytes, kDel),
                                       _mm_or_si128(_mm_cmpeq_epi8(bytes, kQuote),
                                                    _mm_cmpeq_epi8(bytes, kBackslash)));
    const int iMask = _mm_movemask_epi8(_mm_or_si128(control, marks));
    if (iMask != 0) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(iMask)));
  }
#endif
  for (; i < block.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(block[i]);
    if (c < 0x20 || c == 0x7f || c == '"' || c == '\\') return i;
  }
  return i;
}

// Header lines hold no control characters but HTAB, and end in CRLF or LF;
// inside a quoted string a quoted-pair may carry any byte but CR and LF, NUL
// included (RFC 3261 allows it, and peers put such bytes in display names). A quoted
// string ends with its line unless the next line continues it: folding
// joins the two before anything reads them. The lines are counted on the
// way, for the bound on their number.
bool IsHeaderText(std::string_view block, size_t* puiLines) {
  *puiLines = 0;
  bool bQuoted = false;
  const size_t uiSize = block.size();
  for (size_t i = 0; i < uiSize; ++i) {
    i = NextNotPlain(block, i);
    if (i >= uiSize) break;
    unsigned char c = static_cast<unsigned char>(block[i]);
    if (c == '\r') {
      if (i + 1 >= uiSize || block[i + 1] != '\n') return false;
    } else if (c == '\n') {
      ++*puiLines;
      bQuoted = bQuoted && i + 1 < uiSize && (block[i + 1] == ' ' || block[i + 1] == '\t');
    } else if (c == '"') {
      bQuoted = !bQuoted;
    } else if (c == '\\') {
      if (!bQuoted || i + 1 >= uiSize) continue;
      unsigned char next = static_cast<unsigned char>(block[i + 1]);
      if (next == '\r' || next == '\n') return false;
      ++i;
    } else if ((c < 0x20 && c != '\t') || c == 0x7f) {
      return false;  // a control character outside a quoted-pair
    }
  }
  return true;
}

bool IsFoldedLine(std::string_view line) {
  return !line.empty() && (line[0] == ' ' || line[0] == '\t');
}

// Cuts the next line, with its line end, off the header block.
std::string_view NextLine(std::string_view* pBlock) {
  const size_t end = pBlock->find('\n');
  const std::string_view line(pBlock->data(),
                              end == std::string_view::npos ? pBlock->size() : end + 1);
  pBlock->remove_prefix(line.size());
  return line;
}

// A line of nothing but its line end (a stray one within the block).
bool IsEmptyLine(std::string_view line) {
  return line.empty() ||
         ((line[0] == '\r' || line[0] == '\n') && ifx_sip::TrimLineEnd(line).empty());
}

// The version is the first word of a status line and the last of a request line.
bool StartLineVersionIsSip20(std::string_view line) {
  line = ifx_sip::TrimLineEnd(line);
  bool bResponse = line.size() >= 4 && ifx_sip::EqualNoCase(line.substr(0, 4), "SIP/");
  size_t uiBlank = bResponse ? line.find(' ') : line.rfind(' ');
  if (uiBlank == std::string_view::npos) return false;
  return ifx_sip::EqualNoCase(bResponse ? line.substr(0, uiBlank) : line.substr(uiBlank + 1),
                              "SIP/2.0");
}

// A status code is exactly three digits from 100 to 699; osip's own reading
// wraps and takes signs, leading zeros and trailing letters.
bool StatusCodeIsSound(std::string_view line) {
  line = ifx_sip::TrimLineEnd(line);
  if (line.size() < 4 || !ifx_sip::EqualNoCase(line.substr(0, 4), "SIP/"))
    return true;  // a request
  size_t uiBlank = line.find(' ');
  if (uiBlank == std::string_view::npos || line.size() < uiBlank + 4) return false;
  std::string_view code = line.substr(uiBlank + 1, 3);
  bool bDigits = code[0] >= '1' && code[0] <= '6' && isdigit(static_cast<unsigned char>(code[1])) &&
                 isdigit(static_cast<unsigned char>(code[2]));
  return bDigits && (line.size() == uiBlank + 4 || line[uiBlank + 4] == ' ');
}

// The headers whose records osip writes back, and where their lines are kept.
enum OriginSlot : size_t {
  kViaLines,
  kFromLines,
  kToLines,
  kContactLines,
  kRouteLines,
  kRecordRouteLines
};
int OriginSlotOf(int32_t iId) {
  switch (iId) {
    case IFX_SIP_HDR_VIA: return kViaLines;
    case IFX_SIP_HDR_FROM: return kFromLines;
    case IFX_SIP_HDR_TO: return kToLines;
    case IFX_SIP_HDR_CONTACT: return kContactLines;
    case IFX_SIP_HDR_ROUTE: return kRouteLines;
    case IFX_SIP_HDR_RECORD_ROUTE: return kRecordRouteLines;
    default: return -1;
  }
}

// Header lines the kit takes out before osip sees the block: those the kit
// keeps by name (see the header table).
struct SetAside {
  int32_t iId;
  std::string_view value;  // in the received bytes, unless continuation lines were joined to it
  std::string sJoined;
  std::string_view Value() const { return sJoined.empty() ? value : std::string_view(sJoined); }
};

// A route-set entry in the plain form, read by the kit rather than osip.
struct PlainRoute {
  OriginSlot eSlot;
  ifx_sip::PlainRouteParts parts;  // in the received bytes
};

// Whether each route set (Route, Record-Route) is read plain: a set with a
// line in any other form goes to osip whole, so that its records keep the
// order of its lines.
struct PlainRouteSets {
  bool abAllowed[2] = {true, true};
  bool abOther[2] = {false, false};  // a line of another form was met
  size_t auiPlain[2] = {0, 0};       // entries kept for the kit's reader

  static size_t Index(OriginSlot eSlot) { return eSlot == kRouteLines ? 0 : 1; }
  bool Allowed(OriginSlot eSlot) const { return abAllowed[Index(eSlot)]; }
  size_t Plain(OriginSlot eSlot) const { return auiPlain[Index(eSlot)]; }
  // The sets to read again with osip: lines of both forms.
  bool DropMixed() {
    bool bDropped = false;
    for (size_t i = 0; i < 2; ++i) {
      if (abOther[i] && auiPlain[i] > 0) {
        abAllowed[i] = false;
        bDropped = true;
      }
    }
    return bDropped;
  }
};

struct Unfolded {
  std::string sHeaders;  // the start line and the lines osip reads
  std::vector<SetAside> aside;
  std::vector<PlainRoute> plainRoutes;
  PlainRouteSets plain;
  bool bHasLength = false;  // a Content-Length line was there
  ifx_sip::SchemeMasks masks;
  std::array<std::vector<size_t>, 6>
      recordLines;  // where the lines of each OriginSlot start in sHeaders
  // The elements of each OriginSlot's lines, trimmed, in sHeaders once it
  // is complete: cut once for every check that reads them.
  std::array<std::vector<std::string_view>, 6> elements;

  // Empty again, keeping the room of every table.
  void Clear() {
    sHeaders.clear();
    aside.clear();
    plainRoutes.clear();
    plain = PlainRouteSets();
    bHasLength = false;
    masks.clear();
    for (std::vector<size_t>& starts : recordLines) starts.clear();
    for (std::vector<std::string_view>& cut : elements) cut.clear();
  }
};

// The tables of this thread's last parse, cleared: once a thread has parsed
// a few messages a parse allocates nothing for them. Room beyond a few
// ordinary messages is given back at the next parse, so a rare large
// message does not keep its room.
Unfolded& ThreadLines() {
  constexpr size_t kKeptRoom = 16 * 1024;
  constexpr size_t kKeptRoutes = 64;  // plain route entries, kept out of sHeaders
  thread_local Unfolded lines;
  if (lines.sHeaders.capacity() > kKeptRoom || lines.plainRoutes.capacity() > kKeptRoutes)
    lines = Unfolded();
  lines.Clear();
  return lines;
}

// The value of the line starting at uiAt, as osip was given it.
std::string_view ValueAt(std::string_view headers, size_t uiAt) {
  std::string_view line = headers.substr(uiAt, headers.find('\n', uiAt) - uiAt);
  return ifx_sip::Trim(ifx_sip::TrimLineEnd(line.substr(line.find(':') + 1)));
}

// The text the record of one slot at index came from: the line, or the
// element of a comma list, when lines and elements give as many records as
// osip made; empty otherwise.
std::string_view OriginalOf(const Unfolded& lines, OriginSlot eSlot, int iIndex, int iRecords) {
  const std::vector<size_t>& starts = lines.recordLines[eSlot];
  if (static_cast<int>(starts.size()) == iRecords)
    return ValueAt(lines.sHeaders, starts[static_cast<size_t>(iIndex)]);
  const std::vector<std::string_view>& elements = lines.elements[eSlot];
  return static_cast<int>(elements.size()) == iRecords ? elements[static_cast<size_t>(iIndex)]
                                                       : std::string_view();
}

// Fills lines.elements; sHeaders must not change afterwards.
void CutElements(Unfolded* pLines) {
  for (size_t uiSlot = 0; uiSlot < pLines->recordLines.size(); ++uiSlot) {
    std::vector<std::string_view>& elements = pLines->elements[uiSlot];
    for (size_t uiAt : pLines->recordLines[uiSlot]) {
      const std::string_view value = ValueAt(pLines->sHeaders, uiAt);
      if (value.find(',') == std::string_view::npos) {  // most lines: one element, no list
        elements.push_back(value);
        continue;
      }
      for (std::string_view element : ifx_sip::CutOutside(value, ','))
        elements.push_back(ifx_sip::Trim(element));
    }
  }
}

std::string_view RequestUriText(std::string_view headers) {
  std::string_view line = ifx_sip::TrimLineEnd(headers.substr(0, headers.find('\n')));
  size_t uiFirst = line.find(' ');
  size_t uiLast = line.rfind(' ');
  return uiFirst < uiLast ? line.substr(uiFirst + 1, uiLast - uiFirst - 1) : std::string_view();
}

int32_t LineHeaderId(std::string_view line) {
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return -1;
  return ifx_sip::HeaderIdOf(ifx_sip::Trim(line.substr(0, colon)));
}

bool IsSetAside(int32_t iId) {
  const ifx_sip::HeaderRow* pRow = ifx_sip::HeaderRowOf(iId);
  return pRow != nullptr && pRow->pSlot == nullptr;
}

// The request line's URI follows the method; an address header's URIs start
// at its value and after every "<".
void AppendLineMasked(std::string_view line, bool bStartLine, Unfolded* pOut) {
  size_t uiAt = line.find(bStartLine ? ' ' : ':');
  if (uiAt == std::string_view::npos) {
    pOut->sHeaders.append(line);
    return;
  }
  ifx_sip::AppendSchemesMasked(line, uiAt + 1, !bStartLine, &pOut->sHeaders, &pOut->masks);
}

// A masked scheme must end up in a URI record, where it is put back; osip
// may have taken the text it sits in for something else (a parameter of a
// loose header), and then the message is refused.
bool RestoreSchemes(osip_message_t* pOsip, const Unfolded& lines) {
  if (lines.masks.empty()) return true;
  ifx_sip::RestoreScheme(pOsip->req_uri, lines.masks);
  for (const osip_from_t* pAddr : {pOsip->from, pOsip->to}) {
    if (pAddr != nullptr) ifx_sip::RestoreScheme(pAddr->url, lines.masks);
  }
  for (const osip_list_t* pList : {&pOsip->contacts, &pOsip->routes, &pOsip->record_routes}) {
    for (int i = 0; !osip_list_eol(pList, i); ++i) {
      ifx_sip::RestoreScheme(static_cast<const osip_from_t*>(osip_list_get(pList, i))->url,
                             lines.masks);
    }
  }
  char* pcText = nullptr;
  size_t uiLen = 0;
  if (osip_message_to_str(pOsip, &pcText, &uiLen) != 0 || pcText == nullptr) return false;
  bool bAllBack = !ifx_sip::MasksLeft(std::string_view(pcText, uiLen), lines.masks);
  osip_free(pcText);
  return bAllBack;
}

// A status line may end right after its code, the reason phrase left out
// with the blank before it; osip would then read the next line as the
// reason phrase, and the header there would be lost. osip is given the
// blank, and an empty reason phrase.
void GiveStatusLineItsBlank(std::string* psHeaders) {
  std::string_view line = ifx_sip::TrimLineEnd(std::string_view(*psHeaders));
  if (line.size() < 4 || !ifx_sip::EqualNoCase(line.substr(0, 4), "SIP/")) return;
  size_t uiBlank = line.find(' ');
  if (uiBlank != std::string_view::npos && line.size() == uiBlank + 4)
    psHeaders->insert(line.size(), " ");
}

// A route-set line in the plain form, one entry or a comma list of them,
// is kept for the kit's own reader; one in any other form marks its set as
// osip's. A plain entry holds no comma, quote or bracket but its own pair,
// so the commas of the line are its separators.
bool TakePlainRoute(std::string_view line, OriginSlot eSlot, Unfolded* pOut) {
  if (!pOut->plain.Allowed(eSlot)) return false;
  const size_t uiSet = PlainRouteSets::Index(eSlot);
  const size_t uiKept = pOut->plainRoutes.size();
  std::string_view value = ifx_sip::TrimLineEnd(line.substr(line.find(':') + 1));
  for (;;) {
    const size_t uiComma = value.find(',');
    PlainRoute route{eSlot, {}};
    if (!ifx_sip::CutPlainRoute(ifx_sip::Trim(value.substr(0, uiComma)), &route.parts)) {
      pOut->plainRoutes.resize(uiKept);
      pOut->plain.abOther[uiSet] = true;
      return false;
    }
    pOut->plainRoutes.push_back(route);
    if (uiComma == std::string_view::npos) break;
    value.remove_prefix(uiComma + 1);
  }
  pOut->plain.auiPlain[uiSet] += pOut->plainRoutes.size() - uiKept;
  return true;
}

// osip's reading drops the blanks that end a header's value, even one that
// a quoted-pair escapes (in a quoted string never closed): the backslash
// left would escape the line end, so such a header could be neither kept
// as it came nor written so that it reads back. Every header line taken
// for osip, its continuations joined, is looked at; only one whose last
// blanks follow a backslash is read whole. Only a line holding a backslash
// can, and most messages hold none: the walk goes from one to the next.
bool OsipLinesAreWritable(std::string_view headers) {
  NextLine(&headers);  // the start line
  for (size_t uiAt = headers.find('\\'); uiAt != std::string_view::npos;
       uiAt = headers.find('\\')) {
    headers.remove_prefix(headers.rfind('\n', uiAt) + 1);  // npos + 1: the first line
    const std::string_view line = ifx_sip::TrimLineEnd(NextLine(&headers));
    const size_t uiLast = line.find_last_not_of(" \t");
    if (uiLast == std::string_view::npos || uiLast + 1 == line.size() || line[uiLast] != '\\')
      continue;
    const size_t uiColon = line.find(':');
    if (uiColon != std::string_view::npos &&
        ifx_sip::EndsInEscapedBlank(line.substr(uiColon + 1)))
      return false;
  }
  return true;
}

// Every continuation line joins the header it belongs to (RFC 3261 7.3.1)
// before anything reads the block, so a folded "name: value" is never taken
// for a header of its own. A continuation of the start line, or of a line
// of nothing (a stray line end), continues no header and is refused.
bool TakeOutLines(std::string_view block, Unfolded* pOut) {
  pOut->sHeaders.reserve(block.size() + 2);
  pOut->aside.reserve(16);
  bool bInAside = false;
  int iInPlainRoute = -1;  // the set of the plain route line just taken
  bool bStartLine = true;
  bool bAfterStartLine = false;
  bool bAfterEmptyLine = false;
  while (!block.empty()) {
    std::string_view line = NextLine(&block);
    const bool bContinuesNothing = bAfterEmptyLine;
    bAfterEmptyLine = IsEmptyLine(line);
    if (IsFoldedLine(line)) {
      if (bStartLine || bAfterStartLine || bContinuesNothing) return false;
      // The line's blanks in front go; those at its end only with the
      // value whole, which alone tells whether the last one is escaped
      // inside a quoted string.
      std::string_view more = ifx_sip::TrimLineEnd(line);
      more.remove_prefix(std::min(more.size(), more.find_first_not_of(" \t")));
      if (iInPlainRoute >= 0) {
        pOut->plain.abOther[iInPlainRoute] = true;  // its set goes to osip, folding and all
      } else if (bInAside) {
        SetAside& item = pOut->aside.back();
        if (item.sJoined.empty()) item.sJoined.assign(item.value);
        if (!item.sJoined.empty() && !more.empty()) item.sJoined.append(" ");
        item.sJoined.append(more);
        item.sJoined.resize(ifx_sip::TrimValue(item.sJoined).size());
      } else {
        std::string& sHeaders = pOut->sHeaders;
        sHeaders.resize(ifx_sip::TrimLineEnd(sHeaders).size());
        sHeaders.append(" ").append(more).append(kCrlf);
      }
      continue;
    }
    int32_t iId = bStartLine ? -1 : LineHeaderId(line);
    bAfterStartLine = bStartLine;
    bStartLine = false;
    bInAside = IsSetAside(iId);
    iInPlainRoute = -1;
    if (iId == IFX_SIP_HDR_CONTENT_LENGTH) pOut->bHasLength = true;
    if (!bInAside) {
      int iSlot = OriginSlotOf(iId);
      if ((iSlot == kRouteLines || iSlot == kRecordRouteLines) &&
          TakePlainRoute(line, static_cast<OriginSlot>(iSlot), pOut)) {
        iInPlainRoute = static_cast<int>(PlainRouteSets::Index(static_cast<OriginSlot>(iSlot)));
        continue;
      }
      if (iSlot >= 0)
        pOut->recordLines[static_cast<size_t>(iSlot)].push_back(pOut->sHeaders.size());
      if (iId == -1 ||
          (iSlot >= 0 && iSlot != kViaLines)) {  // the request line or an address header
        AppendLineMasked(line, iId == -1 && pOut->sHeaders.empty(), pOut);
      } else {
        pOut->sHeaders.append(line);
      }
      if (bAfterStartLine) GiveStatusLineItsBlank(&pOut->sHeaders);
      continue;
    }
    std::string_view value = ifx_sip::TrimLineEnd(line.substr(line.find(':') + 1));
    pOut->aside.push_back({iId, ifx_sip::TrimValue(value), std::string()});
  }
  return OsipLinesAreWritable(pOut->sHeaders);
}

// The lines set aside go back under their canonical names, a list header
// one element an instance.
bool PutBack(osip_message_t* pOsip, const std::vector<SetAside>& aside) {
  for (const SetAside& item : aside) {
    const ifx_sip::HeaderRow* pRow = ifx_sip::HeaderRowOf(item.iId);
    const std::string_view value = item.Value();
    if (!pRow->bList || !ifx_sip::HasOutside(value, ',')) {
      if (ifx_sip::AddGenericHeader(pOsip, pRow->pcName, value) == nullptr) return false;
      continue;
    }
    for (std::string_view element : ifx_sip::CutOutside(value, ',')) {
      if (ifx_sip::AddGenericHeader(pOsip, pRow->pcName, ifx_sip::TrimValue(element)) == nullptr)
        return false;
    }
  }
  return true;
}

// The plain route lines' records, after those osip read (none of their sets).
bool AddPlainRoutes(osip_message_t* pOsip, const std::vector<PlainRoute>& routes) {
  for (const PlainRoute& route : routes) {
    osip_from_t* pAddr = ifx_sip::ReadPlainRoute(route.parts);
    if (pAddr == nullptr) return false;
    osip_list_t* pList = route.eSlot == kRouteLines ? &pOsip->routes : &pOsip->record_routes;
    if (osip_list_add(pList, pAddr, -1) < 0) {
      osip_from_free(pAddr);
      return false;
    }
  }
  return true;
}

// At most one Content-Type, naming a type and a subtype. Its lines were set
// aside, one instance each: they are counted there, not in osip's list.
bool ContentTypeIsSound(const x_IFX_SIP_Message* pMsg, const std::vector<SetAside>& aside) {
  const auto uiCount = std::count_if(aside.begin(), aside.end(), [](const SetAside& item) {
    return item.iId == IFX_SIP_HDR_CONTENT_TYPE;
  });
  if (uiCount == 0) return true;
  x_IFX_SIP_Header hdr;
  char acType[128], acSubtype[128];
  return uiCount == 1 && IFX_SIP_GetHeader(pMsg, IFX_SIP_HDR_CONTENT_TYPE, 1, &hdr) == 0 &&
         IFX_SIP_HdrGetMediaType(&hdr, acType, sizeof acType, acSubtype, sizeof acSubtype) == 0 &&
         ifx_sip::IsToken(acType) && ifx_sip::IsToken(acSubtype);
}

bool ReplaceText(char** ppcField, const char* pcText) {
  char* pcCopy = osip_strdup(pcText);
  if (pcCopy == nullptr) return false;
  osip_free(*ppcField);
  *ppcField = pcCopy;
  return true;
}

// A value is kept without the blanks around it, as it reads back after
// "name: value" is written (osip keeps some of them).
bool TrimValue(osip_header_t* pHeader) {
  if (pHeader->hvalue == nullptr) return true;
  std::string_view value = ifx_sip::TrimValue(pHeader->hvalue);
  if (value.size() == strlen(pHeader->hvalue)) return true;
  char* pcCopy = osip_strdup(std::string(value).c_str());
  if (pcCopy == nullptr) return false;
  osip_free(pHeader->hvalue);
  pHeader->hvalue = pcCopy;
  return true;
}

// Header names the kit knows go by their canonical spelling (compact forms
// included), and list headers hold one element an instance; other names
// stay as they came, and a name that is no token refuses the message.
// The list is walked with its iterator: reading it by index walks it from
// its head each time, and a stranger's thousands of header lines would
// hold the SIP thread for as long as the square of their number.
bool NormaliseGenericHeaders(osip_message_t* pOsip) {
  osip_list_iterator_t it;
  int i = 0;
  for (auto* pHeader = static_cast<osip_header_t*>(osip_list_get_first(&pOsip->headers, &it));
       pHeader != nullptr; pHeader = static_cast<osip_header_t*>(osip_list_get_next(&it)), ++i) {
    if (!ifx_sip::IsToken(pHeader->hname)) return false;  // osip takes any text before ":"
    if (!TrimValue(pHeader)) return false;
    const ifx_sip::HeaderRow* pRow = ifx_sip::HeaderRowOf(IFX_SIP_HeaderIdByName(pHeader->hname));
    if (pRow == nullptr) continue;
    if (strcmp(pHeader->hname, pRow->pcName) != 0 && !ReplaceText(&pHeader->hname, pRow->pcName))
      return false;
    if (!pRow->bList || pHeader->hvalue == nullptr) continue;
    std::vector<std::string_view> elements = ifx_sip::CutOutside(pHeader->hvalue, ',');
    if (elements.size() < 2) continue;
    std::vector<std::string> values(elements.begin(), elements.end());
    for (size_t k = 0; k < values.size(); ++k) {
      std::string value(ifx_sip::TrimValue(values[k]));
      osip_header_t* pPart = k == 0 ? pHeader : nullptr;
      if (pPart == nullptr &&
          (osip_header_init(&pPart) != 0 || (pPart->hname = osip_strdup(pRow->pcName)) == nullptr ||
           osip_list_add(&pOsip->headers, pPart, i + static_cast<int>(k)) < 0)) {
        osip_header_free(pPart);
        return false;
      }
      osip_free(pPart->hvalue);
      pPart->hvalue = osip_strdup(value.c_str());
      if (pPart->hvalue == nullptr) return false;
    }
    // The parts went in behind this instance: the walk passes over them.
    for (size_t k = 1; k < values.size(); ++k, ++i) osip_list_get_next(&it);
  }
  return true;
}

bool IsHostText(const char* pcHost) {
  if (pcHost == nullptr || *pcHost == '\0') return false;
  for (const char* p = pcHost; *p != '\0'; ++p) {
    if (!isalnum(static_cast<unsigned char>(*p)) && strchr(".-:[]_", *p) == nullptr) return false;
  }
  return true;
}

// osip takes some URIs and records loosely (control characters, empty
// hosts, Via parameters it cannot read again, a parameter list that grows
// at every round) and then writes a text it cannot read back; the kit only
// takes what writes back to itself. Text that osip writes exactly as it
// came reads back by definition, so only a record written differently from
// its line is read again.
template <typename T, int (*Init)(T**), int (*Parse)(T*, const char*),
          int (*ToStr)(const T*, char**), void (*Free)(T*)>
bool WritesBack(const T* pRecord, std::string_view original, std::string* psWritten = nullptr) {
  char* pcFirst = nullptr;
  if (ToStr(pRecord, &pcFirst) != 0 || pcFirst == nullptr) return false;
  if (psWritten != nullptr) psWritten->assign(pcFirst);
  bool bSame = !original.empty() && original == pcFirst;
  T* pAgain = nullptr;
  char* pcSecond = nullptr;
  if (!bSame) {
    bSame = Init(&pAgain) == 0 && Parse(pAgain, pcFirst) == 0 && ToStr(pAgain, &pcSecond) == 0 &&
            pcSecond != nullptr && strcmp(pcFirst, pcSecond) == 0;
  }
  osip_free(pcFirst);
  osip_free(pcSecond);
  if (pAgain != nullptr) Free(pAgain);
  return bSame;
}

int UriToStr(const osip_uri_t* pUri, char** ppcText) { return osip_uri_to_str(pUri, ppcText); }
constexpr auto UriWritesBack =
    WritesBack<osip_uri_t, osip_uri_init, osip_uri_parse, UriToStr, osip_uri_free>;
constexpr auto ViaWritesBack =
    WritesBack<osip_via_t, osip_via_init, osip_via_parse, osip_via_to_str, osip_via_free>;
constexpr auto FromWritesBack =
    WritesBack<osip_from_t, osip_from_init, osip_from_parse, osip_from_to_str, osip_from_free>;

// The text osip would write for a record: the original itself when the
// record is known to write as it came, else osip's writing, kept in
// *psWritten; empty when the record does not write back to itself.
template <typename T, bool (*AsCame)(const T*, std::string_view),
          bool (*ThroughOsip)(const T*, std::string_view, std::string*)>
std::optional<std::string_view> WrittenForm(const T* pRecord, std::string_view original,
                                            std::string* psWritten) {
  if (!original.empty() && AsCame(pRecord, original)) return original;
  if (!ThroughOsip(pRecord, original, psWritten)) return std::nullopt;
  return std::string_view(*psWritten);
}

// Cuts the next "/"-ended part off a sent-protocol; the slash may have
// white space around it.
bool TakeProtocolPart(std::string_view* pText, std::string* psPart) {
  size_t uiSlash = pText->find('/');
  if (uiSlash == std::string_view::npos) return false;
  psPart->assign(ifx_sip::Trim(pText->substr(0, uiSlash)));
  *pText = ifx_sip::Trim(pText->substr(uiSlash + 1));
  return ifx_sip::IsToken(psPart->c_str());
}

// sent-by as osip holds it, the way it stands on the wire.
std::string SentByText(const osip_via_t* pVia) {
  std::string sHost(pVia->host == nullptr ? "" : pVia->host);
  if (sHost.find(':') != std::string::npos) sHost = "[" + sHost + "]";
  return pVia->port == nullptr ? sHost : sHost + ":" + pVia->port;
}

// name/version/transport, three tokens, then white space and the sent-by,
// which osip must have read whole. osip keeps no protocol name and takes
// almost anything before the version, then writes its own "SIP/"; it
// also skips text after the host unread: what it read loosely would not
// read back.
bool ViaElementIsSound(std::string_view element, const osip_via_t* pVia) {
  std::string sPart;
  element = ifx_sip::Trim(element);
  if (!TakeProtocolPart(&element, &sPart) || !TakeProtocolPart(&element, &sPart)) return false;
  size_t uiGap = element.find_first_of(" \t");
  if (uiGap == std::string_view::npos) return false;
  sPart.assign(element.substr(0, uiGap));
  if (!ifx_sip::IsToken(sPart.c_str())) return false;
  std::string_view sentBy = element.substr(uiGap, element.find_first_of(";(") - uiGap);
  std::string sSentBy;
  for (char c : sentBy) {
    if (c != ' ' && c != '\t') sSentBy.push_back(c);
  }
  return !sSentBy.empty() && sSentBy == SentByText(pVia);
}

// Every Via element osip was given reads into one osip record, in order:
// where osip cut the list elsewhere, what it holds is not what came.
bool RawViasAreSound(const Unfolded& lines, const osip_message_t* pOsip) {
  const std::vector<std::string_view>& elements = lines.elements[kViaLines];
  if (static_cast<int>(elements.size()) != osip_list_size(&pOsip->vias)) return false;
  for (size_t i = 0; i < elements.size(); ++i) {
    auto* pVia = static_cast<const osip_via_t*>(osip_list_get(&pOsip->vias, static_cast<int>(i)));
    if (!ViaElementIsSound(elements[i], pVia)) return false;
  }
  return true;
}

// A quoted-string whole: opening and closing quote, nothing after, every
// backslash starting a quoted-pair.
bool IsQuotedString(std::string_view text) {
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return false;
  for (size_t i = 1; i + 1 < text.size(); ++i) {
    if (text[i] == '"') return false;
    if (text[i] == '\\' && ++i + 1 >= text.size()) return false;  // escapes the closing quote
  }
  return true;
}

// via-extension is generic-param: a token, and a value that is a token, a
// host (an IPv6 reference too) or a quoted-string (RFC 3261 section 25.1).
// osip keeps any text there, a quote it never closes included, and writes
// text that neither it nor the kit reads back.
bool ViaParamsAreSound(const osip_via_t* pVia) {
  const int iCount = osip_list_size(&pVia->via_params);
  for (int i = 0; i < iCount; ++i) {
    auto* pParam =
        static_cast<const osip_generic_param_t*>(osip_list_get(&pVia->via_params, i));
    if (!ifx_sip::IsToken(pParam->gname)) return false;
    const char* pcValue = pParam->gvalue;
    if (pcValue != nullptr && !ifx_sip::IsToken(pcValue) && !IsHostText(pcValue) &&
        !IsQuotedString(pcValue))
      return false;
  }
  return true;
}

// osip takes a Via it cannot cut into protocol, transport and sent-by;
// such a message is refused.
bool ViasAreSound(const osip_message_t* pOsip, const Unfolded* pLines) {
  const int iCount = osip_list_size(&pOsip->vias);
  for (int i = 0; i < iCount; ++i) {
    auto* pVia = static_cast<const osip_via_t*>(osip_list_get(&pOsip->vias, i));
    uint32_t uiPort = 0;
    if (!ifx_sip::IsToken(pVia->version) || !ifx_sip::IsToken(pVia->protocol) ||
        !IsHostText(pVia->host) || !ViaParamsAreSound(pVia))
      return false;
    if (pVia->port != nullptr && (!ifx_sip::ParseDecimal(pVia->port, &uiPort) || uiPort > 65535))
      return false;
    std::string_view original =
        pLines != nullptr ? OriginalOf(*pLines, kViaLines, i, iCount) : std::string_view();
    std::string sWritten;
    if (!WrittenForm<osip_via_t, ifx_sip::ViaWritesAsCame, ViaWritesBack>(pVia, original,
                                                                          &sWritten))
      return false;
  }
  return true;
}

// Hands fnVisit the place of every byte outside quoted strings (quotes
// themselves not included) until it returns false; false when the text
// ends inside a quoted string.
template <typename Visit>
bool VisitUnquoted(std::string_view text, Visit fnVisit) {
  bool bQuoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (bQuoted) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        bQuoted = false;
    } else if (c == '"') {
      bQuoted = true;
    } else if (!fnVisit(i)) {
      return true;
    }
  }
  return !bQuoted;
}

// The URI of an address as it came: inside its angle brackets (the first
// "<" outside a quoted display name) or, without them, up to its parameters.
std::string_view AddressUriText(std::string_view original) {
  size_t uiOpen = std::string_view::npos;
  VisitUnquoted(original, [&](size_t i) {
    if (original[i] == '<') uiOpen = i;
    return uiOpen == std::string_view::npos;
  });
  if (uiOpen == std::string_view::npos) return original.substr(0, original.find(';'));
  std::string_view uri = original.substr(uiOpen + 1);
  return uri.substr(0, uri.find('>'));
}

// A URI cannot hold a double quote (RFC 3261 section 25.1). osip takes one
// in and writes it escaped, but the quote has then swallowed what followed
// it for every check that looks for quoted strings: in a bare URI a comma
// that separated elements, anywhere an escaped NUL at which osip cuts the
// URI short.
bool UriHasQuote(std::string_view uri) { return uri.find('"') != std::string_view::npos; }

// Every element of the address lines as they came, whatever records osip
// made of them (it makes none of an empty one), and the request URI.
bool UrisAsTheyCameHaveQuote(const Unfolded& lines) {
  if (UriHasQuote(RequestUriText(lines.sHeaders))) return true;
  for (OriginSlot eSlot : {kFromLines, kToLines, kContactLines, kRouteLines, kRecordRouteLines}) {
    for (std::string_view element : lines.elements[eSlot]) {
      if (UriHasQuote(AddressUriText(element))) return true;
    }
  }
  return false;
}

size_t CountOf(std::string_view text, char c) {
  size_t uiCount = 0;
  for (size_t i = text.find(c); i != std::string_view::npos; i = text.find(c, i + 1)) ++uiCount;
  return uiCount;
}

// A written address reads back as one only with at most one pair of angle
// brackets outside quotes and every quoted string closed: osip keeps a "<"
// inside a URI or a parameter name, and a quote in a parameter name, and
// writes text that its own reader then cuts elsewhere.
bool BracketsPairAndQuotesClose(std::string_view written) {
  if (written.find('"') == std::string_view::npos) {  // most addresses: memchr does
    const size_t uiOpen = CountOf(written, '<');
    return uiOpen <= 1 && uiOpen == CountOf(written, '>');
  }
  int iOpen = 0, iClose = 0;
  const bool bClosed = VisitUnquoted(written, [&](size_t i) {
    iOpen += written[i] == '<';
    iClose += written[i] == '>';
    return true;
  });
  return bClosed && iOpen <= 1 && iOpen == iClose;
}

// An address whose written form holds a "," outside quotes and brackets
// (osip keeps one in a loose parameter) would read back as two; one whose
// written URI holds a quote (osip escapes none in a URI of a scheme it does
// not know) would be refused.
// osip reads some broken escapes loosely ("% 1" as "%01") and writes them
// as proper ones, which may then stand beside the kit's own codes: a URI
// whose writing would carry a NUL byte no reader takes is refused.
bool UriWritesNul(std::string_view written) {
  // Only a coded NUL writes one, and every code starts with "%01".
  return written.find("%01") != std::string_view::npos &&
         ifx_sip::FromOsipText(written).find('\0') != std::string::npos;
}

// The text osip writes for an address that reads back to itself (the
// original when it writes as it came, else in *psWritten); none otherwise.
std::optional<std::string_view> WrittenAddress(const osip_from_t* pAddr, std::string_view original,
                                               std::string* psWritten) {
  if (pAddr->url == nullptr) return std::nullopt;
  const auto written = WrittenForm<osip_from_t, ifx_sip::AddressWritesAsCame, FromWritesBack>(
      pAddr, original, psWritten);
  if (!written) return std::nullopt;
  const std::string_view uri = AddressUriText(*written);
  if (UriHasQuote(uri) || UriWritesNul(uri) || !BracketsPairAndQuotesClose(*written) ||
      ifx_sip::HasOutside(*written, ','))
    return std::nullopt;
  return written;
}

bool AddressWritesBack(const osip_from_t* pAddr, std::string_view original) {
  std::string sWritten;
  return WrittenAddress(pAddr, original, &sWritten).has_value();
}

// osip cuts a Contact, Route or Record-Route line at its commas by rules of
// its own, which an address it wrote otherwise than it came may no longer
// meet: "<sipte: <sips:u@p,c.org;lr>" is written with its blank and second
// "<" escaped, and its comma then cuts the line elsewhere, so the entry
// reads back as nothing. An element written as it came, or without a comma
// outside quotes, is cut as it was; any other is read again as its line.
bool StaysOneElement(std::string_view written, std::string_view original, OriginSlot eSlot) {
  if (written == original) return true;
  bool bComma = false;
  VisitUnquoted(written, [&](size_t i) {
    bComma = written[i] == ',';
    return !bComma;
  });
  if (!bComma) return true;
  osip_message_t* pScratch = nullptr;
  if (osip_message_init(&pScratch) != 0) return false;
  std::string sName = eSlot == kContactLines ? "Contact"
                      : eSlot == kRouteLines ? "Route"
                                             : "Record-Route";
  std::string sValue(written);
  const osip_list_t* pList = eSlot == kContactLines ? &pScratch->contacts
                             : eSlot == kRouteLines ? &pScratch->routes
                                                    : &pScratch->record_routes;
  const bool bOne = osip_message_set_multiple_header(pScratch, sName.data(), sValue.data()) == 0 &&
                    osip_list_size(pList) == 1;
  osip_message_free(pScratch);
  return bOne;
}

bool AddressesWriteBack(const osip_list_t* pList, const Unfolded& lines, OriginSlot eSlot) {
  // A set read plain holds only records that write as they came: the plain
  // form is a part of what the walk along the text takes, without quotes,
  // commas, escapes or a second pair of brackets.
  if ((eSlot == kRouteLines || eSlot == kRecordRouteLines) && lines.plain.Plain(eSlot) > 0)
    return true;
  const int iCount = osip_list_size(pList);
  osip_list_iterator_t it;  // a long route set is walked once, not from its head each time
  int i = 0;
  for (auto* pAddr = static_cast<const osip_from_t*>(osip_list_get_first(pList, &it));
       osip_list_iterator_has_elem(it);
       pAddr = static_cast<const osip_from_t*>(osip_list_get_next(&it)), ++i) {
    if (pAddr->displayname == nullptr && pAddr->url == nullptr) continue;  // Contact "*"
    const std::string_view original = OriginalOf(lines, eSlot, i, iCount);
    std::string sWritten;
    const auto written = WrittenAddress(pAddr, original, &sWritten);
    if (!written || !StaysOneElement(*written, original, eSlot)) return false;
  }
  return true;
}

bool UrisAreSound(const osip_message_t* pOsip, const Unfolded& lines) {
  if (UrisAsTheyCameHaveQuote(lines)) return false;
  std::string sWritten;
  if (pOsip->req_uri != nullptr) {
    const auto written = WrittenForm<osip_uri_t, ifx_sip::UriWritesAsCame, UriWritesBack>(
        pOsip->req_uri, RequestUriText(lines.sHeaders), &sWritten);
    if (!written || UriWritesNul(*written)) return false;
  }
  if (pOsip->from != nullptr &&
      !AddressWritesBack(pOsip->from, OriginalOf(lines, kFromLines, 0, 1)))
    return false;
  if (pOsip->to != nullptr && !AddressWritesBack(pOsip->to, OriginalOf(lines, kToLines, 0, 1)))
    return false;
  return AddressesWriteBack(&pOsip->contacts, lines, kContactLines) &&
         AddressesWriteBack(&pOsip->routes, lines, kRouteLines) &&
         AddressesWriteBack(&pOsip->record_routes, lines, kRecordRouteLines);
}

// osip leaves out a Route or Record-Route value it cannot read, without a
// word: the route set would silently lose a hop its sender named. Every
// element of those lines must have become a record.
bool RouteSetsAreWhole(const osip_message_t* pOsip, const Unfolded& lines) {
  for (OriginSlot eSlot : {kRouteLines, kRecordRouteLines}) {
    const osip_list_t* pList = eSlot == kRouteLines ? &pOsip->routes : &pOsip->record_routes;
    if (lines.elements[eSlot].size() + lines.plain.Plain(eSlot) !=
        static_cast<size_t>(osip_list_size(pList)))
      return false;
  }
  return true;
}

// The body runs to Content-Length; without one (a datagram, RFC 3261 18.3)
// it is the rest of the bytes. Streams never get here without one: their
// framing needs it.
bool BodyLength(const osip_message_t* pOsip, bool bHasLength, size_t uiAvailable, size_t* puiLen) {
  if (!bHasLength || pOsip->content_length == nullptr || pOsip->content_length->value == nullptr) {
    *puiLen = uiAvailable;
    return !bHasLength;
  }
  uint32_t uiDeclared = 0;
  if (!ifx_sip::ParseDecimal(ifx_sip::Trim(pOsip->content_length->value), &uiDeclared))
    return false;
  *puiLen = uiDeclared;
  return uiDeclared <= uiAvailable;  // a cut message is refused, not filled up
}

// Numbers a reader must be able to take: a value that fits no field refuses
// the message, rather than reach the core as some other value.
bool IsDelta(std::string_view value) {
  uint32_t uiValue = 0;
  return ifx_sip::ParseDecimal(value, &uiValue);
}

bool IsRetryAfter(std::string_view value) {  // delta-seconds [comment] *(;param)
  return IsDelta(ifx_sip::Trim(value.substr(0, value.find_first_of(" \t;("))));
}

bool IsRSeq(std::string_view value) {
  uint32_t uiValue = 0;
  return ifx_sip::ParseDecimal(value, &uiValue) && uiValue != 0;
}

bool IsNumberAndMethod(std::string_view value) {  // "<number> <method>"
  size_t uiBlank = value.find_first_of(" \t");
  if (uiBlank == std::string_view::npos || !IsDelta(value.substr(0, uiBlank))) return false;
  std::string method(ifx_sip::Trim(value.substr(uiBlank)));
  return ifx_sip::IsToken(method.c_str());
}

bool IsRAck(std::string_view value) {  // "<rseq> <cseq> <method>"
  size_t uiBlank = value.find_first_of(" \t");
  return uiBlank != std::string_view::npos && IsRSeq(value.substr(0, uiBlank)) &&
         IsNumberAndMethod(ifx_sip::Trim(value.substr(uiBlank)));
}

struct ScalarRule {
  int32_t iId;
  bool (*fnSound)(std::string_view value);
};
const ScalarRule kScalarRules[] = {
    {IFX_SIP_HDR_EXPIRES, IsDelta},      {27 /* Retry-After */, IsRetryAfter},
    {IFX_SIP_HDR_MAX_FORWARDS, IsDelta}, {IFX_SIP_HDR_RSEQ, IsRSeq},
    {IFX_SIP_HDR_RACK, IsRAck},
};

bool ScalarsAreSound(const osip_message_t* pOsip, const std::vector<SetAside>& aside) {
  for (const SetAside& item : aside) {
    for (const ScalarRule& rule : kScalarRules) {
      if (rule.iId == item.iId && !rule.fnSound(item.Value())) return false;
    }
  }
  if (pOsip->cseq == nullptr) return true;  // the transaction layer answers its absence
  if (pOsip->cseq->number == nullptr || pOsip->cseq->method == nullptr) return false;
  uint32_t uiNumber = 0;
  return ifx_sip::ParseDecimal(pOsip->cseq->number, &uiNumber) &&
         ifx_sip::IsToken(pOsip->cseq->method);
}

// The header block with its last line end, and where the body starts.
bool FindHeaderBlock(std::string_view wire, std::string_view* pBlock, size_t* puiBodyAt) {
  size_t uiBlank = wire.find("\r\n\r\n");
  *puiBodyAt = uiBlank == std::string_view::npos ? uiBlank : uiBlank + 4;
  if (uiBlank == std::string_view::npos) {
    uiBlank = wire.find("\n\n");
    *puiBodyAt = uiBlank == std::string_view::npos ? uiBlank : uiBlank + 2;
  }
  if (uiBlank == std::string_view::npos) return false;
  *pBlock = wire.substr(0, uiBlank + (wire[uiBlank] == '\r' ? 2 : 1));
  return true;
}

// Line ends are found with the C library's search, many bytes a step, and
// the count stops at the bound.
bool BeyondTheLineBound(std::string_view block) {
  size_t uiLines = 0;
  for (size_t uiAt = block.find('\n'); uiAt != std::string_view::npos;
       uiAt = block.find('\n', uiAt + 1)) {
    if (++uiLines > IFX_SIP_MOST_HEADER_LINES) return true;
  }
  return false;
}

int DecodeInto(x_IFX_SIP_Message* pMsg, std::string_view wire) {
  std::string_view block;
  size_t uiBodyAt = 0;
  size_t uiLines = 0;
  if (!FindHeaderBlock(wire, &block, &uiBodyAt) || !IsHeaderText(block, &uiLines) ||
      uiLines > IFX_SIP_MOST_HEADER_LINES)
    return -1;
  std::string_view startLine = block.substr(0, block.find('\n'));
  if (!StartLineVersionIsSip20(startLine) || !StatusCodeIsSound(startLine)) return -1;
  std::string sCoded;  // the lines set aside point into it, or into the wire
  const std::string_view coded = ifx_sip::CodeForOsip(block, &sCoded) ? sCoded : block;
  Unfolded& lines = ThreadLines();
  if (!TakeOutLines(coded, &lines)) return -1;
  PlainRouteSets plain = lines.plain;
  if (plain.DropMixed()) {  // seldom: a set of lines in both forms goes to osip
    lines.Clear();
    lines.plain.abAllowed[0] = plain.abAllowed[0];
    lines.plain.abAllowed[1] = plain.abAllowed[1];
    if (!TakeOutLines(coded, &lines)) return -1;
  }
  lines.sHeaders.append(kCrlf);
  CutElements(&lines);
  osip_message_t* pOsip = pMsg->pOsip;
  if (osip_message_parse(pOsip, lines.sHeaders.data(), lines.sHeaders.size()) != 0) return -1;
  if (!AddPlainRoutes(pOsip, lines.plainRoutes)) return -1;
  if (pOsip->sip_method == nullptr && pOsip->status_code == 0) return -1;
  // The version was read without regard to case; it is written in capitals.
  if (pOsip->sip_version == nullptr || strlen(pOsip->sip_version) != 7) return -1;
  memcpy(pOsip->sip_version, "SIP/2.0", 7);
  if (pOsip->sip_method != nullptr && !ifx_sip::IsToken(pOsip->sip_method)) return -1;
  if (!RawViasAreSound(lines, pOsip) || !ViasAreSound(pOsip, &lines)) return -1;
  if (!RouteSetsAreWhole(pOsip, lines) || !UrisAreSound(pOsip, lines) ||
      !ScalarsAreSound(pOsip, lines.aside))
    return -1;
  if (!RestoreSchemes(pOsip, lines)) return -1;
  if (!NormaliseGenericHeaders(pOsip) || !PutBack(pOsip, lines.aside)) return -1;
  if (!ContentTypeIsSound(pMsg, lines.aside)) return -1;

  size_t uiBodyLen = 0;
  if (!BodyLength(pOsip, lines.bHasLength, wire.size() - uiBodyAt, &uiBodyLen)) return -1;
  pMsg->sBody.assign(wire.substr(uiBodyAt, uiBodyLen));
  pMsg->bHasBody = uiBodyLen > 0;
  return 0;
}

// The headers an answer echoes besides the Vias (RFC 3261 8.2.6.2), by the
// bit a skeleton's mask gives each.
struct EchoedHeader {
  int32_t iId;
  const char* pName;
};
constexpr EchoedHeader kEchoedHeaders[] = {{IFX_SIP_HDR_FROM, "From"},
                                           {IFX_SIP_HDR_TO, "To"},
                                           {IFX_SIP_HDR_CALL_ID, "Call-ID"},
                                           {IFX_SIP_HDR_CSEQ, "CSeq"}};

uint32_t EchoedBit(int32_t iId) {
  for (size_t i = 0; i < std::size(kEchoedHeaders); ++i)
    if (kEchoedHeaders[i].iId == iId) return 1u << i;
  return 0;
}

// What the answer to a refused request copies: the method (the answer needs
// neither the Request-URI nor the version, so osip is given readable ones),
// the Vias and those of From, To, Call-ID and CSeq in the mask.
std::string AnswerSkeleton(std::string_view headers, uint32_t uiEchoed) {
  std::string sOut;
  bool bStartLine = true;
  while (!headers.empty()) {
    std::string_view line = NextLine(&headers);
    if (bStartLine) {
      sOut.append(line.substr(0, line.find(' '))).append(" sip:refused.invalid SIP/2.0\r\n");
      bStartLine = false;
      continue;
    }
    const int32_t iId = LineHeaderId(line);
    if (iId == IFX_SIP_HDR_VIA || (EchoedBit(iId) & uiEchoed) != 0) sOut.append(line);
  }
  return sOut.append(kCrlf);
}

bool SkeletonIsSound(const osip_message_t* pOsip) {
  if (pOsip->sip_method == nullptr || !ifx_sip::IsToken(pOsip->sip_method) ||
      !ViasAreSound(pOsip, nullptr)) {
    return false;
  }
  if (strcmp(pOsip->sip_method, "ACK") == 0 || osip_list_size(&pOsip->vias) < 1) return false;
  for (const osip_from_t* pAddr : {pOsip->from, pOsip->to}) {
    if (pAddr != nullptr && !AddressWritesBack(pAddr, std::string_view())) return false;
  }
  return ScalarsAreSound(pOsip, {});
}

// The skeleton parsed, when it reads as an answerable request; null otherwise.
osip_message_t* SoundSkeleton(const std::string& sSkeleton, const Unfolded& lines) {
  osip_message_t* pOsip = nullptr;
  if (BeyondTheLineBound(sSkeleton) || osip_message_init(&pOsip) != 0) return nullptr;
  if (osip_message_parse(pOsip, sSkeleton.data(), sSkeleton.size()) != 0 ||
      !SkeletonIsSound(pOsip) || !RestoreSchemes(pOsip, lines)) {
    osip_message_free(pOsip);
    return nullptr;
  }
  return pOsip;
}

bool HasHeaderLine(std::string_view headers, int32_t iId) {
  NextLine(&headers);  // the start line
  while (!headers.empty())
    if (LineHeaderId(NextLine(&headers)) == iId) return true;
  return false;
}

// The reason phrase of a request whose From, To, Call-ID and CSeq read
// soundly (RFC 3261 21.4.1: it names the fault): its first header line
// that a request of those lines alone refuses, among the first few (each
// look is a parse, and a flood of malformed requests must stay cheap).
std::string FaultyLine(std::string_view block) {
  constexpr int kMostLooks = 32;
  std::string sBase(NextLine(&block));
  std::vector<std::string> others;
  for (std::string_view rest = block; !rest.empty();) {
    std::string sLine(NextLine(&rest));
    while (!rest.empty() && IsFoldedLine(rest)) sLine.append(NextLine(&rest));
    const int32_t iId = LineHeaderId(sLine);
    if (ifx_sip::TrimLineEnd(sLine).empty() || iId == IFX_SIP_HDR_CONTENT_LENGTH) continue;
    if (iId == IFX_SIP_HDR_VIA || EchoedBit(iId) != 0)
      sBase.append(sLine);
    else if (others.size() < kMostLooks)
      others.push_back(sLine);
  }
  for (const std::string& sLine : others) {
    x_IFX_SIP_Message* pProbe = nullptr;
    if (IFX_SIP_MsgAlloc(&pProbe) != 0) break;
    const std::string sWire = (sBase + sLine).append(kCrlf);
    const bool bRead = DecodeInto(pProbe, sWire) == 0;
    IFX_SIP_MsgRelease(&pProbe);
    if (bRead) continue;
    const size_t uiColon = sLine.find(':');
    if (uiColon == std::string::npos) return "Malformed Header Line";
    return "Bad " + std::string(ifx_sip::Trim(std::string_view(sLine).substr(0, uiColon))) +
           " Header Field";
  }
  return std::string();
}

// osip ends the header block with its own "Content-Length: 0" (the kit
// keeps no osip bodies); the kit writes the real, unpadded length instead.
void DropOsipLengthLine(std::string* psText) {
  constexpr std::string_view kTail = "\r\nContent-Length: 0\r\n\r\n";
  if (psText->size() >= kTail.size() &&
      std::string_view(*psText).substr(psText->size() - kTail.size()) == kTail) {
    psText->resize(psText->size() - kTail.size() + 2);
  } else if (psText->size() >= 2 && std::string_view(*psText).substr(psText->size() - 2) == kCrlf) {
    psText->resize(psText->size() - 2);  // the blank line; headers end in CRLF
  }
}

// The start line and the headers osip structures, written by osip. The
// headers kept by name are the kit's: osip's writer would alter their names
// and has been seen to cut long values.
bool WriteStructured(osip_message_t* pOsip, std::string* psWire) {
  osip_list_t generic = pOsip->headers;
  osip_list_init(&pOsip->headers);
  osip_message_force_update(pOsip);
  char* pcText = nullptr;
  size_t uiTextLen = 0;
  int iResult = osip_message_to_str(pOsip, &pcText, &uiTextLen);
  pOsip->headers = generic;
  osip_message_force_update(pOsip);
  if (iResult != 0 || pcText == nullptr) return false;
  psWire->assign(pcText, uiTextLen);
  osip_free(pcText);
  DropOsipLengthLine(psWire);
  return true;
}

void AppendGenericHeaders(const osip_message_t* pOsip, std::string* psWire) {
  osip_list_iterator_t it;
  auto* pHeaders = const_cast<osip_list_t*>(&pOsip->headers);
  for (auto* pHeader = static_cast<const osip_header_t*>(osip_list_get_first(pHeaders, &it));
       pHeader != nullptr; pHeader = static_cast<const osip_header_t*>(osip_list_get_next(&it))) {
    psWire->append(pHeader->hname).append(": ");
    if (pHeader->hvalue != nullptr) psWire->append(pHeader->hvalue);
    psWire->append(kCrlf);
  }
}

bool EnsureVersion(osip_message_t* pOsip) {
  return pOsip->sip_version != nullptr || ReplaceText(&pOsip->sip_version, "SIP/2.0");
}

}  // namespace

int IFX_SIP_MsgAlloc(x_IFX_SIP_Message** ppMsg) {
  if (ppMsg == nullptr) return -1;
  ifx_sip::EnsureParserReady();
  auto* pMsg = new (std::nothrow) x_IFX_SIP_Message{nullptr, std::string(), false};
  if (pMsg == nullptr) return -1;
  if (osip_message_init(&pMsg->pOsip) != 0) {
    delete pMsg;
    return -1;
  }
  *ppMsg = pMsg;
  return 0;
}

void IFX_SIP_MsgRelease(x_IFX_SIP_Message** ppMsg) {
  if (ppMsg == nullptr || *ppMsg == nullptr) return;
  osip_message_free((*ppMsg)->pOsip);
  delete *ppMsg;
  *ppMsg = nullptr;
}

int IFX_SIP_MsgCopy(const x_IFX_SIP_Message* pMsg, x_IFX_SIP_Message** ppCopy) {
  if (pMsg == nullptr || ppCopy == nullptr) return -1;
  auto* pCopy = new (std::nothrow) x_IFX_SIP_Message{nullptr, pMsg->sBody, pMsg->bHasBody};
  if (pCopy == nullptr) return -1;
  if (osip_message_clone(pMsg->pOsip, &pCopy->pOsip) != 0) {
    delete pCopy;
    return -1;
  }
  *ppCopy = pCopy;
  return 0;
}

int IFX_SIP_MsgDecode(x_IFX_SIP_Message* pMsg, const char* pBuf, uint32_t uiLen) {
  if (pMsg == nullptr || pBuf == nullptr || uiLen > IFX_SIP_MAX_MESSAGE) return -1;
  if (IFX_SIP_MsgGetKind(pMsg) != IFX_SIP_MSG_EMPTY) return -1;
  if (DecodeInto(pMsg, std::string_view(pBuf, uiLen)) == 0) return 0;
  // Leave the message empty again, as the caller handed it in.
  osip_message_t* pFresh = nullptr;
  if (osip_message_init(&pFresh) == 0) {
    osip_message_free(pMsg->pOsip);
    pMsg->pOsip = pFresh;
  }
  pMsg->sBody.clear();
  pMsg->bHasBody = false;
  return -1;
}

int IFX_SIP_MsgDecodeRefused(x_IFX_SIP_Message* pMsg, const char* pBuf, uint32_t uiLen,
                             std::string* psReason) {
  if (pMsg == nullptr || pBuf == nullptr || uiLen > IFX_SIP_MAX_MESSAGE) return -1;
  if (IFX_SIP_MsgGetKind(pMsg) != IFX_SIP_MSG_EMPTY) return -1;
  std::string_view block;
  size_t uiBodyAt = 0;
  size_t uiLines = 0;
  if (!FindHeaderBlock(std::string_view(pBuf, uiLen), &block, &uiBodyAt) ||
      !IsHeaderText(block, &uiLines))
    return -1;
  const std::string sCoded = ifx_sip::ToOsipText(block);  // the lines set aside point into it
  Unfolded lines;
  if (!TakeOutLines(sCoded, &lines)) return -1;
  // Each of From, To, Call-ID and CSeq that reads soundly on its own is
  // echoed, so that the sender can pair the answer with its request; the
  // first that is missing or unreadable names the fault.
  std::string sFault;
  uint32_t uiEchoed = 0;
  for (const EchoedHeader& header : kEchoedHeaders) {
    const uint32_t uiBit = EchoedBit(header.iId);
    osip_message_t* pOne = SoundSkeleton(AnswerSkeleton(lines.sHeaders, uiBit), lines);
    const bool bThere = HasHeaderLine(lines.sHeaders, header.iId);
    if (pOne != nullptr && bThere) uiEchoed |= uiBit;
    if ((pOne == nullptr || !bThere) && sFault.empty())
      sFault = std::string(bThere ? "Bad " : "Missing ") + header.pName + " Header Field";
    if (pOne != nullptr) osip_message_free(pOne);
  }
  osip_message_t* pOsip = SoundSkeleton(AnswerSkeleton(lines.sHeaders, uiEchoed), lines);
  if (pOsip == nullptr) return -1;
  osip_message_free(pMsg->pOsip);
  pMsg->pOsip = pOsip;
  if (psReason != nullptr) *psReason = sFault.empty() ? FaultyLine(block) : sFault;
  const int iRefusal = uiLines > IFX_SIP_MOST_HEADER_LINES ? 513 : 400;
  return StartLineVersionIsSip20(block.substr(0, block.find('\n'))) ? iRefusal : 505;
}

int IFX_SIP_MsgDecodeTooLarge(x_IFX_SIP_Message* pMsg, const char* pHead, uint32_t uiLen) {
  if (pHead == nullptr) return -1;
  // Room for the blank line that ends the lines taken.
  const std::string_view head(pHead, std::min<uint32_t>(uiLen, IFX_SIP_MAX_MESSAGE - 2));
  std::string_view block;
  size_t uiBodyAt = 0;
  if (!FindHeaderBlock(head, &block, &uiBodyAt)) {
    const size_t uiLineEnd = head.rfind('\n');
    if (uiLineEnd == std::string_view::npos) return -1;
    block = head.substr(0, uiLineEnd + 1);
  }
  const std::string sLines = std::string(block).append(kCrlf);
  const int iCode =
      IFX_SIP_MsgDecodeRefused(pMsg, sLines.data(), static_cast<uint32_t>(sLines.size()), nullptr);
  return iCode == 400 ? 513 : iCode;
}

namespace ifx_sip {

bool EncodeWire(x_IFX_SIP_Message* pMsg, std::string* psWire) {
  psWire->clear();
  if (pMsg == nullptr || !WriteStructured(pMsg->pOsip, psWire)) return false;
  AppendGenericHeaders(pMsg->pOsip, psWire);
  *psWire = ifx_sip::FromOsipText(*psWire);
  psWire->append("Content-Length: ").append(std::to_string(pMsg->sBody.size())).append("\r\n\r\n");
  psWire->append(pMsg->sBody);
  return psWire->size() <= IFX_SIP_MAX_MESSAGE;
}

}  // namespace ifx_sip

int IFX_SIP_MsgEncode(x_IFX_SIP_Message* pMsg, char* pBuf, uint32_t uiSize, uint32_t* puiLen) {
  if (pBuf == nullptr || puiLen == nullptr) return -1;
  std::string sWire;
  if (!ifx_sip::EncodeWire(pMsg, &sWire) || CopyOut(sWire, pBuf, uiSize) != 0) return -1;
  *puiLen = static_cast<uint32_t>(sWire.size());
  return 0;
}

uint8_t IFX_SIP_MsgGetKind(const x_IFX_SIP_Message* pMsg) {
  if (pMsg == nullptr) return IFX_SIP_MSG_EMPTY;
  if (pMsg->pOsip->sip_method != nullptr) return IFX_SIP_MSG_REQUEST;
  return pMsg->pOsip->status_code != 0 ? IFX_SIP_MSG_RESPONSE : IFX_SIP_MSG_EMPTY;
}

const char* IFX_SIP_MsgGetMethod(const x_IFX_SIP_Message* pMsg) {
  return pMsg == nullptr ? nullptr : pMsg->pOsip->sip_method;
}

uint8_t IFX_SIP_MsgGetMethodNumber(const x_IFX_SIP_Message* pMsg) {
  return IFX_SIP_MethodNumber(IFX_SIP_MsgGetMethod(pMsg));
}

bool IFX_SIP_MsgOpensCall(const x_IFX_SIP_Message* pMsg) {
  if (IFX_SIP_MsgGetMethodNumber(pMsg) != IFX_SIP_INVITE) return false;
  x_IFX_SIP_Header xTo{};
  char acTag[256] = {};
  return IFX_SIP_GetHeader(pMsg, IFX_SIP_HDR_TO, 1, &xTo) == 0 &&
         IFX_SIP_HdrFindParam(&xTo, "tag", acTag, sizeof acTag) != 0;
}

int IFX_SIP_MsgGetStatusCode(const x_IFX_SIP_Message* pMsg) {
  return pMsg == nullptr ? 0 : pMsg->pOsip->status_code;
}

const char* IFX_SIP_MsgGetReasonPhrase(const x_IFX_SIP_Message* pMsg) {
  return pMsg == nullptr ? nullptr : pMsg->pOsip->reason_phrase;
}

int IFX_SIP_MsgGetRequestUri(const x_IFX_SIP_Message* pMsg, char* pcBuf, uint32_t uiSize) {
  std::string sUri;
  return ifx_sip::UriText(pMsg == nullptr ? nullptr : pMsg->pOsip->req_uri, &sUri)
             ? CopyOut(sUri, pcBuf, uiSize)
             : -1;
}

uint32_t IFX_SIP_MsgRequestUriSize(const x_IFX_SIP_Message* pMsg) {
  std::string sUri;
  return ifx_sip::UriText(pMsg == nullptr ? nullptr : pMsg->pOsip->req_uri, &sUri)
             ? static_cast<uint32_t>(sUri.size() + 1)
             : 0;
}

int IFX_SIP_MsgSetMethod(x_IFX_SIP_Message* pMsg, const char* pcMethod) {
  if (pMsg == nullptr || pcMethod == nullptr || *pcMethod == '\0' || pMsg->pOsip->status_code != 0)
    return -1;
  if (strpbrk(pcMethod, " \t\r\n") != nullptr) return -1;
  return EnsureVersion(pMsg->pOsip) && ReplaceText(&pMsg->pOsip->sip_method, pcMethod) ? 0 : -1;
}

int IFX_SIP_MsgSetRequestUri(x_IFX_SIP_Message* pMsg, const char* pcUri) {
  if (pMsg == nullptr || pcUri == nullptr) return -1;
  osip_uri_t* pUri = nullptr;
  if (osip_uri_init(&pUri) != 0) return -1;
  if (osip_uri_parse(pUri, ifx_sip::ToOsipText(pcUri).c_str()) != 0) {
    osip_uri_free(pUri);
    return -1;
  }
  osip_uri_free(pMsg->pOsip->req_uri);
  pMsg->pOsip->req_uri = pUri;
  return 0;
}

int IFX_SIP_MsgSetStatusCode(x_IFX_SIP_Message* pMsg, int iCode) {
  if (pMsg == nullptr || iCode < 100 || iCode > 699 || pMsg->pOsip->sip_method != nullptr)
    return -1;
  if (!EnsureVersion(pMsg->pOsip)) return -1;
  pMsg->pOsip->status_code = iCode;
  return 0;
}

int IFX_SIP_MsgSetReasonPhrase(x_IFX_SIP_Message* pMsg, const char* pcReason) {
  if (pMsg == nullptr || pcReason == nullptr || strpbrk(pcReason, "\r\n") != nullptr) return -1;
  return ReplaceText(&pMsg->pOsip->reason_phrase, pcReason) ? 0 : -1;
}

const char* IFX_SIP_MsgGetBody(const x_IFX_SIP_Message* pMsg, uint32_t* puiLen) {
  if (pMsg == nullptr || !pMsg->bHasBody) return nullptr;
  if (puiLen != nullptr) *puiLen = static_cast<uint32_t>(pMsg->sBody.size());
  return pMsg->sBody.c_str();
}

int IFX_SIP_MsgSetBody(x_IFX_SIP_Message* pMsg, const char* pData, uint32_t uiLen) {
  if (pMsg == nullptr || (pData == nullptr && uiLen > 0) || uiLen > IFX_SIP_MAX_MESSAGE) return -1;
  pMsg->sBody.assign(pData == nullptr ? "" : pData, uiLen);
  pMsg->bHasBody = uiLen > 0;
  return 0;
}
