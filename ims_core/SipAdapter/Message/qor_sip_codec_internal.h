// Pieces shared by the header decoders and encoders.
#ifndef QOR_SIP_CODEC_INTERNAL_H
#define QOR_SIP_CODEC_INTERNAL_H

#include <string>

#include "qor_memory.h"
#include "qor_sip_message_internal.h"
#include "qor_string.h"

// The name a header kept by name goes under: hName when given, else the
// row's name; the generic row without a name gives 11.
T_Qor_Status Qor_SipCodecHeaderName(T_Qor_HString hName, T_Qor_UInt16 usRow, std::string* pName);

// A core string as a std::string of its UTF-8 bytes.
T_Qor_Status Qor_SipCodecUtf8(T_Qor_HString hText, std::string* pText);

T_Qor_Status Qor_SipHeaderDecodeExtension(const x_IFX_SIP_Message* pStackMessage,
                                          T_Qor_HString hName, T_Qor_UInt16 usRow,
                                          T_Qor_UInt16 usOccurrence, T_Qor_HString* phValue);
T_Qor_Status Qor_SipHeaderEncodeExtension(T_Qor_HString hName, T_Qor_HString hValue,
                                          T_Qor_UInt16 usRow, x_IFX_SIP_Message* pStackMessage);

#endif
