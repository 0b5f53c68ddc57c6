// Messages across the border to the SIP stack kit: an unbound core message is
// written into a kit message through the header table's encoders, its bodies
// as one body or one multipart/mixed body; a received kit message is wrapped
// in a bound core message whose bodies are copied into read-only records.
#include <cstring>
#include <string>

#include "qor_mime.h"
#include "qor_sip_codec_internal.h"

namespace {

using Text = std::string;

// Kit calls answer 0 for success and carry no core status, so each failure of theirs becomes
// UnknownFailure under the id of the calling function.
T_Qor_Status KitFailure(T_Qor_UInt16 function) {
  return QOR_SIP_FAIL(function, e_Qor_Status_UnknownFailure);
}

// A header by name with an ASCII name: the multipart and body headers.
T_Qor_Status EncodeAsciiName(const char* pName, T_Qor_HString hValue, x_IFX_SIP_Message* pStack) {
  T_Qor_HString hName = nullptr;
  T_Qor_Status status = Qor_StringCreateFromAscii(pName, &hName);
  // The row lookup needs the string just created, so it sits inside the success branch.
  if (status == e_Qor_Status_Success)
    status = Qor_SipHeaderEncode(hName, hValue, Qor_SipHeaderLookupByName(hName), pStack);
  Qor_StringDestroy(&hName);
  return status;
}

// Writes the headers kept by name, in vector order. Serves both the message's extension headers
// and the extra headers of a single body.
T_Qor_Status EncodePairs(T_Qor_Vector vPairs, x_IFX_SIP_Message* pStack) {
  T_Qor_UInt32 count = 0;
  Qor_VectorGetSize(vPairs, &count);
  T_Qor_Status status = e_Qor_Status_Success;
  // The loop stops on Qor_SipFailed and not on everything other than Success, so a status that
  // Qor_SipFailed does not count as a failure lets the remaining headers go out.
  for (T_Qor_UInt32 i = 0; i < count && !Qor_SipFailed(status); ++i) {
    T_Qor_VectorItem item = nullptr;
    Qor_VectorGetItemAt(vPairs, i, &item);
    auto* pPair = static_cast<T_Qor_SipHeaderPair*>(item);
    // A pair lacking its name or value is passed over and does not fail the message.
    if (pPair->hName == nullptr || pPair->hValue == nullptr) continue;
    status = Qor_SipHeaderEncode(pPair->hName, pPair->hValue,
                                 Qor_SipHeaderLookupByName(pPair->hName), pStack);
  }
  return status;
}

// The index into ahHeaders is the header id itself, which is why the loop counter can be used for
// the table lookup. The headers kept by name follow after the ones with a slot.
T_Qor_Status WriteHeaders(T_Qor_HSipMessage hMessage, x_IFX_SIP_Message* pStack) {
  for (T_Qor_UInt32 id = 0; id < kQorSipHeaderSlots; ++id) {
    if (hMessage->ahHeaders[id] == nullptr) continue;
    T_Qor_Status status =
        Qor_SipHeaderEncode(nullptr, hMessage->ahHeaders[id],
                            Qor_SipHeaderLookupById(static_cast<T_Qor_Int32>(id)), pStack);
    if (Qor_SipFailed(status)) return status;
  }
  return EncodePairs(hMessage->vExtensions, pStack);
}

// The content of the message decides what is written: a request URI brings the URI and the method,
// a status code other than 0 brings the code and the reason. With a code of 486 and no hReason,
// only the code is set and the kit's reason phrase is left alone.
T_Qor_Status WriteStartLine(T_Qor_HSipMessage hMessage, x_IFX_SIP_Message* pStack) {
  if (hMessage->hRequestUri != nullptr) {
    Text uri;
    T_Qor_Status status = Qor_SipCodecUtf8(hMessage->hRequestUri, &uri);
    if (status != e_Qor_Status_Success) return status;
    if (IFX_SIP_MsgSetRequestUri(pStack, uri.c_str()) != 0) return KitFailure(e_Qor_SipFn_ToStack);
    const char* pMethod = Qor_SipMethodName(hMessage->eMethod);
    // A method without a name in the table is left unset and is not treated as an error.
    if (pMethod != nullptr && IFX_SIP_MsgSetMethod(pStack, pMethod) != 0)
      return KitFailure(e_Qor_SipFn_ToStack);
  }
  if (hMessage->usStatusCode == 0) return e_Qor_Status_Success;
  if (IFX_SIP_MsgSetStatusCode(pStack, hMessage->usStatusCode) != 0)
    return KitFailure(e_Qor_SipFn_ToStack);
  if (hMessage->hReason == nullptr) return e_Qor_Status_Success;
  Text reason;
  T_Qor_Status status = Qor_SipCodecUtf8(hMessage->hReason, &reason);
  if (status != e_Qor_Status_Success) return status;
  return IFX_SIP_MsgSetReasonPhrase(pStack, reason.c_str()) == 0 ? kQorSipOk
                                                                 : KitFailure(e_Qor_SipFn_ToStack);
}

// Returns the message's own body, not a copy, so callers here must not destroy it.
T_Qor_HSipBody BodyAt(T_Qor_HSipMessage hMessage, T_Qor_UInt32 index) {
  T_Qor_VectorItem item = nullptr;
  Qor_VectorGetItemAt(hMessage->vBodies, index, &item);
  return static_cast<T_Qor_HSipBody>(item);
}

// An SMS body may hold NUL bytes: it goes out with an explicit length.
constexpr const char* kSmsType = "application/vnd.3gpp.sms";

// Puts the one body straight into the message: its headers become headers of the message itself.
// Content-Type is required, since without it the receiver could not tell what the bytes are; the
// disposition and the further headers are optional.
T_Qor_Status WriteSingleBody(T_Qor_HSipBody hBody, x_IFX_SIP_Message* pStack) {
  if (hBody->hContentType == nullptr)
    return QOR_SIP_FAIL(e_Qor_SipFn_WriteBodies, e_Qor_Status_InvalidHandle);
  T_Qor_Status status = Qor_SipHeaderEncode(
      nullptr, hBody->hContentType, Qor_SipHeaderLookupById(e_Qor_SipHeader_ContentType), pStack);
  if (!Qor_SipFailed(status) && hBody->hContentDisposition != nullptr) {
    status =
        Qor_SipHeaderEncode(nullptr, hBody->hContentDisposition,
                            Qor_SipHeaderLookupById(e_Qor_SipHeader_ContentDisposition), pStack);
  }
  if (!Qor_SipFailed(status)) status = EncodePairs(hBody->vHeaders, pStack);
  if (Qor_SipFailed(status)) return status;
  if (IFX_SIP_MsgSetBody(pStack, reinterpret_cast<const char*>(hBody->pData), hBody->usLength) !=
      0) {
    return KitFailure(e_Qor_SipFn_WriteBodies);
  }
  // The preset 1 makes a failed comparison count as "not SMS". The whole header value is compared,
  // so a type that carries parameters does not match and goes out without the explicit length.
  T_Qor_Int8 differs = 1;
  Qor_StringCompareAscii(hBody->hContentType, kSmsType, &differs);
  if (differs != 0) return e_Qor_Status_Success;
  // The length travels through the ordinary header encoder, which takes text, so 140 bytes become
  // the string "140" first.
  T_Qor_HString hLength = nullptr;
  status = Qor_StringCreateNullString(&hLength);
  if (status == e_Qor_Status_Success)
    status = Qor_StringConvertUnsignedToString(hLength, hBody->usLength);
  if (status == e_Qor_Status_Success) status = EncodeAsciiName("Content-Length", hLength, pStack);
  Qor_StringDestroy(&hLength);
  return status;
}

// Adds a header with an ASCII name to a MIME header list. The name string is temporary and is
// released here whatever the outcome, while hValue stays with the caller.
T_Qor_Status AddMimeHeader(const char* pName, T_Qor_HString hValue, T_Qor_Vector* pvHeaders) {
  T_Qor_HString hName = nullptr;
  T_Qor_Status status = Qor_StringCreateFromAscii(pName, &hName);
  if (status == e_Qor_Status_Success) status = Qor_MultipartMimeAddHeader(hName, hValue, pvHeaders);
  Qor_StringDestroy(&hName);
  return status;
}

// One part of the multipart body: the body's headers and a copy of its data.
T_Qor_Status AddMimePart(T_Qor_HSipBody hBody, T_Qor_MultipartMime* phMime) {
  T_Qor_Vector vHeaders = nullptr;
  T_Qor_Status status = Qor_VectorCreate(&vHeaders);
  // A part may lack a Content-Type, unlike a body sent alone. MIME lets a part without one default
  // to plain text.
  if (status == e_Qor_Status_Success && hBody->hContentType != nullptr) {
    status = AddMimeHeader("Content-Type", hBody->hContentType, &vHeaders);
  }
  if (status == e_Qor_Status_Success && hBody->hContentDisposition != nullptr) {
    status = AddMimeHeader("Content-Disposition", hBody->hContentDisposition, &vHeaders);
  }
  T_Qor_UInt32 count = 0;
  Qor_VectorGetSize(hBody->vHeaders, &count);
  for (T_Qor_UInt32 i = 0; i < count && status == e_Qor_Status_Success; ++i) {
    T_Qor_VectorItem item = nullptr;
    Qor_VectorGetItemAt(hBody->vHeaders, i, &item);
    auto* pPair = static_cast<T_Qor_SipHeaderPair*>(item);
    status = Qor_MultipartMimeAddHeader(pPair->hName, pPair->hValue, &vHeaders);
  }
  T_Qor_MimeGeneratorBody hPart = nullptr;
  if (status == e_Qor_Status_Success) status = Qor_MultipartMimeCreateBody(&hPart);
  if (status == e_Qor_Status_Success) status = Qor_MultipartMimeBodySetHeaders(vHeaders, &hPart);
  if (status == e_Qor_Status_Success) {
    // From here the headers belong to the part. Clearing the pointer keeps the failure path below
    // from destroying them a second time, once through vHeaders and once through hPart.
    vHeaders = nullptr;
    status = Qor_MultipartMimeBodySetData(hBody->pData, hBody->usLength, &hPart);
  }
  if (status == e_Qor_Status_Success) status = Qor_MultipartMimeAddBody(hPart, phMime);
  // On success the part has passed to the multipart and must not be touched. On failure whichever
  // of the two is still held here is destroyed.
  if (status != e_Qor_Status_Success) {
    Qor_MultipartMimeDestroyHeaders(&vHeaders);
    Qor_MultipartMimeDestroyBody(&hPart);
  }
  return status;
}

// The multipart's own headers (Content-Type now with its boundary, and
// MIME-Version) into the kit message, then the serialised body.
T_Qor_Status WriteMultipart(T_Qor_MultipartMime hMime, x_IFX_SIP_Message* pStack) {
  T_Qor_UInt8* pBuffer = nullptr;
  T_Qor_UInt32 length = 0;
  T_Qor_Vector vTop = nullptr;
  // The build has to come before the headers are written, because the boundary is in the
  // Content-Type that it returns and has to match the one in the serialised bytes.
  T_Qor_Status status = Qor_MultipartMimeBuild(hMime, &pBuffer, &length, &vTop);
  T_Qor_UInt32 count = 0;
  Qor_VectorGetSize(vTop, &count);
  for (T_Qor_UInt32 i = 0; i < count && !Qor_SipFailed(status); ++i) {
    T_Qor_HString hName = nullptr, hValue = nullptr;
    status = Qor_MultipartMimeGetHeaderAt(vTop, i, &hName, &hValue);
    if (status == e_Qor_Status_Success)
      status = Qor_SipHeaderEncode(hName, hValue, Qor_SipHeaderLookupByName(hName), pStack);
    // Both strings are obtained anew for each index, so they are released inside the loop,
    // including when the encoding failed.
    Qor_StringDestroy(&hName);
    Qor_StringDestroy(&hValue);
  }
  if (!Qor_SipFailed(status) &&
      IFX_SIP_MsgSetBody(pStack, reinterpret_cast<const char*>(pBuffer), length) != 0) {
    status = KitFailure(e_Qor_SipFn_WriteBodies);
  }
  // The serialised buffer is released right after IFX_SIP_MsgSetBody, so this relies on the kit
  // keeping its own copy of the bytes.
  Qor_Free(&pBuffer);
  return status;
}

// Builds the multipart in a fixed order: its own headers, then one part for each body in the order
// of the message, then the serialising. Each step runs only if the one before succeeded, and all
// paths meet in the cleanup at the end.
T_Qor_Status WriteMultipartBodies(T_Qor_HSipMessage hMessage, x_IFX_SIP_Message* pStack) {
  T_Qor_MultipartMime hMime = nullptr;
  T_Qor_Vector vTop = nullptr;
  T_Qor_HString hType = nullptr, hVersion = nullptr;
  T_Qor_Status status = Qor_MultipartMimeCreate(&hMime);
  if (status == e_Qor_Status_Success) status = Qor_StringCreateFromAscii("multipart/mixed", &hType);
  if (status == e_Qor_Status_Success) status = Qor_StringCreateFromAscii("1.0", &hVersion);
  if (status == e_Qor_Status_Success) status = Qor_VectorCreate(&vTop);
  if (status == e_Qor_Status_Success) status = AddMimeHeader("Content-Type", hType, &vTop);
  if (status == e_Qor_Status_Success) status = AddMimeHeader("MIME-Version", hVersion, &vTop);
  if (status == e_Qor_Status_Success) status = Qor_MultipartMimeSetHeaders(vTop, &hMime);
  // The header list now belongs to the multipart, so the pointer is cleared and the common cleanup
  // does not free it twice.
  if (status == e_Qor_Status_Success) vTop = nullptr;
  for (T_Qor_UInt32 i = 0; i < hMessage->ucBodyCount && status == e_Qor_Status_Success; ++i) {
    status = AddMimePart(BodyAt(hMessage, i), &hMime);
  }
  if (status == e_Qor_Status_Success) status = WriteMultipart(hMime, pStack);
  // On success vTop is null here and the list goes with hMime. After an earlier failure it is
  // still held and is destroyed by this line.
  Qor_MultipartMimeDestroyHeaders(&vTop);
  Qor_MultipartMimeDestroy(&hMime);
  Qor_StringDestroy(&hType);
  Qor_StringDestroy(&hVersion);
  return status;
}

// The count picks the form: 0 writes nothing, 1 writes the bytes as they are, and 2 or more are
// wrapped as multipart/mixed. A single body is thus never wrapped.
T_Qor_Status WriteBodies(T_Qor_HSipMessage hMessage, x_IFX_SIP_Message* pStack) {
  if (hMessage->ucBodyCount == 0) return e_Qor_Status_Success;
  if (hMessage->ucBodyCount == 1) return WriteSingleBody(BodyAt(hMessage, 0), pStack);
  return WriteMultipartBodies(hMessage, pStack);
}

// ---- Reading
// -------------------------------------------------------------------------------------

bool IsMediaType(const x_IFX_SIP_Header& hdr, const char* pType, const char* pSubtype) {
  // A type that cannot be read into these buffers answers false, and ReadBodies then takes the
  // content as a single body. A null pSubtype accepts every subtype.
  char type[128] = {}, subtype[128] = {};
  if (IFX_SIP_HdrGetMediaType(&hdr, type, sizeof type, subtype, sizeof subtype) != 0) return false;
  return Qor_StrICmp(type, pType) == 0 &&
         (pSubtype == nullptr || Qor_StrICmp(subtype, pSubtype) == 0);
}

// A read-only body record of the given bytes; the caller attaches it.
T_Qor_Status NewReceivedBody(const char* pData, T_Qor_UInt32 length, T_Qor_HSipBody* phBody) {
  // Body records hold at most 65535 bytes; a longer body is refused whole.
  if (length > 0xFFFF) return QOR_SIP_FAIL(e_Qor_SipFn_ReadBodies, e_Qor_Status_SizeLimitation);
  // The check above makes the narrowing to 16 bits below lossless: 65535 passes, 65536 is refused.
  // If setting the data fails, *phBody already holds a record, so the caller must destroy it on
  // failure too.
  T_Qor_Status status = Qor_SipBodyCreate(phBody);
  if (status == e_Qor_Status_Success && length > 0) {
    status = Qor_SipBodySetData(*phBody, pData, static_cast<T_Qor_UInt16>(length));
  }
  return status;
}

// Sorts a received part header into the body's slot or its list, ignoring case in the name. A
// repeated Content-Type or Content-Disposition replaces the earlier one, whereas any other
// repeated name is refused by Qor_SipBodyAddHeader and fails the part.
T_Qor_Status SetBodyHeader(T_Qor_HSipBody hBody, T_Qor_HString hName, T_Qor_HString hValue) {
  T_Qor_Int8 differs = 1;
  if (Qor_StringCompareAsciiNoCase(hName, "Content-Type", &differs) == e_Qor_Status_Success &&
      differs == 0) {
    return Qor_SipBodySetHeader(hBody, e_Qor_SipHeader_ContentType, hValue);
  }
  if (Qor_StringCompareAsciiNoCase(hName, "Content-Disposition", &differs) ==
          e_Qor_Status_Success &&
      differs == 0) {
    return Qor_SipBodySetHeader(hBody, e_Qor_SipHeader_ContentDisposition, hValue);
  }
  return Qor_SipBodyAddHeader(hBody, hName, hValue);
}

// Turns one parsed part into a body of the message. The part is described by an offset and a
// length into pData, and the caller must have checked both against the size of the data.
T_Qor_Status AttachPart(T_Qor_HSipMessage hMessage, const char* pData,
                        const T_Qor_SMimePartInfo* pPart) {
  T_Qor_HSipBody hBody = nullptr;
  T_Qor_Status status = NewReceivedBody(pData + pPart->m_uiOffset, pPart->m_uiLength, &hBody);
  T_Qor_UInt32 count = 0;
  Qor_VectorGetSize(pPart->m_sMimePartInfo, &count);
  for (T_Qor_UInt32 i = 0; i < count && status == e_Qor_Status_Success; ++i) {
    T_Qor_VectorItem item = nullptr;
    Qor_VectorGetItemAt(pPart->m_sMimePartInfo, i, &item);
    auto* pHeader = static_cast<const T_Qor_SMimeNameValueInfo*>(item);
    status = SetBodyHeader(hBody, pHeader->m_name, pHeader->m_value);
  }
  if (status == e_Qor_Status_Success) {
    // The mark comes after the data and headers, since the setters answer IllegalState on a
    // read-only body.
    hBody->bReadOnly = 1;
    status = Qor_SipMessageAttachBody(hMessage, hBody);
  }
  // A successful attach hands the body to the message, so it is destroyed here only on failure,
  // whether it was never attached or never finished.
  if (status != e_Qor_Status_Success) Qor_SipBodyDestroy(&hBody);
  return status;
}

// Has the MIME parser split the data and attaches a body for each part found. The first bad part
// ends the loop with an error; parts attached before it stay with hMessage and go when the caller
// destroys that message.
T_Qor_Status ReadMultipart(T_Qor_HSipMessage hMessage, const x_IFX_SIP_Message* pStack,
                           const char* pData, T_Qor_UInt32 length) {
  T_Qor_SMimeHeaderInfo header{};
  T_Qor_SParserMain* pParser = nullptr;
  T_Qor_SMimeParser* pInfo = nullptr;
  // The parser is given the Content-Type along with the data because the boundary between the
  // parts is a parameter of that header.
  T_Qor_Status status = Qor_SipHeaderDecode(
      pStack, nullptr, Qor_SipHeaderLookupById(e_Qor_SipHeader_ContentType), 1, &header.m_value);
  if (status == e_Qor_Status_Success)
    status = Qor_StringCreateFromAscii("Content-Type", &header.m_name);
  if (status == e_Qor_Status_Success) status = Qor_MimeParserCreate(&pParser);
  if (status == e_Qor_Status_Success) status = Qor_MimeParserCreateInfo(&pInfo);
  if (status == e_Qor_Status_Success &&
      Qor_MimeParserParse(pParser, &header, pData, length, pInfo) != e_Qor_Status_Success) {
    status = QOR_SIP_FAIL(e_Qor_SipFn_ReadBodies, e_Qor_Status_UnknownFailure);
  }
  T_Qor_UInt32 count = 0;
  if (pInfo != nullptr) Qor_VectorGetSize(pInfo->m_sMimeInfoVector, &count);
  for (T_Qor_UInt32 i = 0; i < count && status == e_Qor_Status_Success; ++i) {
    T_Qor_VectorItem item = nullptr;
    Qor_VectorGetItemAt(pInfo->m_sMimeInfoVector, i, &item);
    auto* pPart = static_cast<const T_Qor_SMimePartInfo*>(item);
    // The offset is tested first because the subtraction is unsigned and would wrap. With a length
    // of 100, an offset of 90 and a part of 20 bytes, 100 - 90 leaves 10 and the part is refused;
    // adding 90 and 20 instead could overflow for huge values.
    bool inside = pPart->m_uiOffset <= length && pPart->m_uiLength <= length - pPart->m_uiOffset;
    status = inside ? AttachPart(hMessage, pData, pPart)
                    : QOR_SIP_FAIL(e_Qor_SipFn_ReadBodies, e_Qor_Status_OutOfBounds);
  }
  Qor_MimeParserDestroyInfo(&pInfo);
  Qor_MimeParserDestroy(&pParser);
  Qor_StringDestroy(&header.m_name);
  Qor_StringDestroy(&header.m_value);
  return status;
}

// A header the kit holds by name, added to the body under that name when present.
T_Qor_Status AddReceivedHeader(const x_IFX_SIP_Message* pStack, const char* pName,
                               T_Qor_HSipBody hBody) {
  T_Qor_HString hName = nullptr, hValue = nullptr;
  T_Qor_Status status = Qor_StringCreateFromAscii(pName, &hName);
  // A header that is absent or cannot be decoded is no error: status keeps the Success of the
  // name's creation and the body simply goes without it.
  if (status == e_Qor_Status_Success &&
      Qor_SipHeaderDecode(pStack, hName, Qor_SipHeaderLookupByName(hName), 1, &hValue) ==
          e_Qor_Status_Success &&
      hValue != nullptr) {
    status = Qor_SipBodyAddHeader(hBody, hName, hValue);
  }
  Qor_StringDestroy(&hName);
  Qor_StringDestroy(&hValue);
  return status;
}

// Builds the one body of a message that is not multipart, taking its headers from the message
// itself. Content-Type must decode or the whole read fails; Content-Disposition, Content-Language
// and Content-Encoding are taken when present.
T_Qor_Status ReadSingleBody(T_Qor_HSipMessage hMessage, const x_IFX_SIP_Message* pStack,
                            const char* pData, T_Qor_UInt32 length) {
  T_Qor_HSipBody hBody = nullptr;
  T_Qor_HString hType = nullptr, hDisposition = nullptr;
  T_Qor_Status status = NewReceivedBody(pData, length, &hBody);
  if (status == e_Qor_Status_Success) {
    status = Qor_SipHeaderDecode(pStack, nullptr,
                                 Qor_SipHeaderLookupById(e_Qor_SipHeader_ContentType), 1, &hType);
  }
  if (status == e_Qor_Status_Success)
    status = Qor_SipBodySetHeader(hBody, e_Qor_SipHeader_ContentType, hType);
  // The decode result is tested in the condition and not stored, so a missing disposition leaves
  // status at Success.
  if (status == e_Qor_Status_Success &&
      Qor_SipHeaderDecode(pStack, nullptr,
                          Qor_SipHeaderLookupById(e_Qor_SipHeader_ContentDisposition), 1,
                          &hDisposition) == e_Qor_Status_Success) {
    status = Qor_SipBodySetHeader(hBody, e_Qor_SipHeader_ContentDisposition, hDisposition);
  }
  if (status == e_Qor_Status_Success) status = AddReceivedHeader(pStack, "Content-Language", hBody);
  if (status == e_Qor_Status_Success) status = AddReceivedHeader(pStack, "Content-Encoding", hBody);
  if (status == e_Qor_Status_Success) {
    // Set only after all headers are in, as in AttachPart, because the setters refuse a read-only
    // body.
    hBody->bReadOnly = 1;
    status = Qor_SipMessageAttachBody(hMessage, hBody);
  }
  if (status != e_Qor_Status_Success) Qor_SipBodyDestroy(&hBody);
  Qor_StringDestroy(&hType);
  Qor_StringDestroy(&hDisposition);
  return status;
}

// A message without a body is fine and gets none. A message with a body but no Content-Type is an
// error, which makes Qor_SipMessageCreateFromStack refuse the whole message.
T_Qor_Status ReadBodies(T_Qor_HSipMessage hMessage, const x_IFX_SIP_Message* pStack) {
  T_Qor_UInt32 held = 0;
  const char* pData = IFX_SIP_MsgGetBody(pStack, &held);
  if (pData == nullptr) return e_Qor_Status_Success;
  x_IFX_SIP_Header type{};
  if (IFX_SIP_GetHeader(pStack, IFX_SIP_HDR_CONTENT_TYPE, 1, &type) != 0) {
    return QOR_SIP_FAIL(e_Qor_SipFn_ReadBodies, e_Qor_Status_UnknownFailure);
  }
  // Bodies are byte counts: the kit already holds exactly the bytes the
  // message carries, NUL bytes of binary bodies and parts included.
  return IsMediaType(type, "multipart", nullptr) ? ReadMultipart(hMessage, pStack, pData, held)
                                                 : ReadSingleBody(hMessage, pStack, pData, held);
}

}  // namespace

// Writes into the kit message passed in, or allocates one when *ppStackMessage is null. Headers go
// first, then the start line, then the bodies, whose encoders add the content headers.
T_Qor_Status Qor_SipMessageToStackMessage(T_Qor_HSipAdapter hSipAdapter, T_Qor_HSipMessage hMessage,
                                          x_IFX_SIP_Message** ppStackMessage) {
  if (hSipAdapter == nullptr || hMessage == nullptr || ppStackMessage == nullptr) {
    return QOR_SIP_CATCH(e_Qor_SipFn_ToStack, e_Qor_Status_InvalidHandle);
  }
  if (*ppStackMessage == nullptr && IFX_SIP_MsgAlloc(ppStackMessage) != 0) {
    *ppStackMessage = nullptr;
    return KitFailure(e_Qor_SipFn_ToStack);
  }
  T_Qor_Status status = WriteHeaders(hMessage, *ppStackMessage);
  if (!Qor_SipFailed(status)) status = WriteStartLine(hMessage, *ppStackMessage);
  if (!Qor_SipFailed(status)) status = WriteBodies(hMessage, *ppStackMessage);
  if (Qor_SipFailed(status)) {
    // A failure releases the kit message even when the caller supplied it, since it may be half
    // written. The caller must not go on using a pointer it kept to it.
    IFX_SIP_MsgRelease(ppStackMessage);
    return QOR_SIP_FAIL(e_Qor_SipFn_ToStack, status);
  }
  return e_Qor_Status_Success;
}

// Wraps a received kit message. Only the bodies are copied out here; the message keeps a pointer
// to pStackMessage without marking it as owned, so the kit message has to live as long as the
// wrapper refers to it.
T_Qor_Status Qor_SipMessageCreateFromStack(T_Qor_HSipAdapter hSipAdapter,
                                           x_IFX_SIP_Message* pStackMessage,
                                           T_Qor_HSipMessage* phMessage) {
  if (hSipAdapter == nullptr || phMessage == nullptr) {
    return QOR_SIP_CATCH(e_Qor_SipFn_FromStack, e_Qor_Status_InvalidHandle);
  }
  *phMessage = nullptr;
  if (pStackMessage == nullptr)
    return QOR_SIP_FAIL(e_Qor_SipFn_FromStack, e_Qor_Status_IllegalArgument);
  T_Qor_HSipMessage hMessage = nullptr;
  T_Qor_Status status = Qor_SipMessageCreate(hSipAdapter, &hMessage);
  if (status == e_Qor_Status_Success) status = ReadBodies(hMessage, pStackMessage);
  if (status != e_Qor_Status_Success) {
    Qor_SipMessageDestroy(&hMessage);
    return QOR_SIP_FAIL(e_Qor_SipFn_FromStack, status);
  }
  // Bound only after the bodies were read, so the wrapper destroyed on the failure path above
  // holds no reference to the caller's kit message.
  hMessage->pStackMessage = pStackMessage;
  *phMessage = hMessage;
  return e_Qor_Status_Success;
}

// With bCopy false the result only borrows pStackMessage, as in Qor_SipMessageCreateFromStack.
// With bCopy true the wrapper is switched to its own copy, marked as owned, and the caller's
// message is no longer needed.
T_Qor_Status Qor_SipMessageCreateFromStackCopy(T_Qor_HSipAdapter hSipAdapter,
                                               x_IFX_SIP_Message* pStackMessage, T_Qor_Bool bCopy,
                                               T_Qor_HSipMessage* phMessage) {
  T_Qor_Status status = Qor_SipMessageCreateFromStack(hSipAdapter, pStackMessage, phMessage);
  if (status != e_Qor_Status_Success || !bCopy) return status;
  x_IFX_SIP_Message* pCopy = nullptr;
  if (IFX_SIP_MsgCopy(pStackMessage, &pCopy) != 0) {
    // The wrapper still borrows the original here and its ownership flag has not been set, so the
    // original remains the caller's.
    Qor_SipMessageDestroy(phMessage);
    return KitFailure(e_Qor_SipFn_FromStackCopy);
  }
  (*phMessage)->pStackMessage = pCopy;
  (*phMessage)->bOwnsStackMessage = 1;
  return e_Qor_Status_Success;
}

// Writes a single header into a kit message by id, through the same table and encoders as a whole
// message. No adapter or core message is needed.
T_Qor_Status Qor_SipMessageEncodeHeader(T_Qor_Int32 eHeader, T_Qor_HString hValue,
                                        x_IFX_SIP_Message* pStackMessage) {
  if (hValue == nullptr) return QOR_SIP_CATCH(e_Qor_SipFn_EncodeHeader, e_Qor_Status_InvalidHandle);
  if (pStackMessage == nullptr)
    return QOR_SIP_FAIL(e_Qor_SipFn_EncodeHeader, e_Qor_Status_IllegalArgument);
  return Qor_SipHeaderEncode(nullptr, hValue, Qor_SipHeaderLookupById(eHeader), pStackMessage);
}

T_Qor_Status Qor_SipMessageEncodeHeaderByName(T_Qor_HString hName, T_Qor_HString hValue,
                                              x_IFX_SIP_Message* pStackMessage) {
  if (hName == nullptr || hValue == nullptr)
    return QOR_SIP_CATCH(e_Qor_SipFn_EncodeByName, e_Qor_Status_InvalidHandle);
  if (pStackMessage == nullptr)
    return QOR_SIP_FAIL(e_Qor_SipFn_EncodeByName, e_Qor_Status_IllegalArgument);
  // The name is passed on together with the row, because the generic row serves many names and
  // cannot tell by itself which one is meant.
  return Qor_SipHeaderEncode(hName, hValue, Qor_SipHeaderLookupByName(hName), pStackMessage);
}
