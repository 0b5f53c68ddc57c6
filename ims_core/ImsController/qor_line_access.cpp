// Per-line accessors: each locks the manager's mutex, finds the line
// (11 missing, 74 removed) and answers a value or a new copy of a text.
#include "qor_memory.h"
#include "qor_service_manager_private.h"

namespace {

using L = T_Qor_LineRecord;

// Runs fn(line) under the mutex once the line is found.
template <typename Out, typename Fn>
T_Qor_Status WithLine(T_Qor_ServiceManager h, T_Qor_UInt8 line, Out* pOut, Fn fn,
                      bool allowRemoved = false) {
  // The handle is tested before anything reads through it, because the mutex and the line records
  // are reached through h.
  if (h == nullptr)
    return QOR_CATCH(e_Qor_Module_ServiceManager, e_Qor_SmFn_LineAccess,
                     e_Qor_Status_InvalidHandle);
  T_Qor_Status status = Qor_ServiceManagerCheck(h, e_Qor_SmFn_LineAccess);
  if (Qor_IsFailure(status)) return status;
  // A null output is refused before the mutex is taken. Setters have no output, so they pass the
  // address of a local or a parameter to get through this test.
  if (pOut == nullptr) return SM_FAIL(e_Qor_SmFn_LineAccess, e_Qor_Status_NullPointer);
  // The guard holds the mutex until the return, so the line lookup, fn and the failure report all
  // run under it.
  Qor_MutexGuard guard(h->hMutex);
  T_Qor_Line hLine = nullptr;
  // Only callers that pass allowRemoved reach a removed line. For the others the lookup status
  // comes back and fn is not run.
  status = Qor_ServiceManagerLineAt(h, line, &hLine, allowRemoved);
  if (Qor_IsSuccess(status)) status = fn(hLine);
  // A failure of the lookup and one of fn leave the same way, through SM_FAIL with the original
  // status. A success passes through unchanged.
  return Qor_IsFailure(status) ? SM_FAIL(e_Qor_SmFn_LineAccess, status) : status;
}

// The member pointer picks the field, and T is deduced from both p and field, so the output type
// must match the field's type exactly. When the line is not found, *p keeps what the caller had in
// it.
template <typename T>
T_Qor_Status GetValue(T_Qor_ServiceManager h, T_Qor_UInt8 line, T* p, T L::*field) {
  return WithLine(h, line, p, [&](T_Qor_Line hLine) {
    *p = hLine->*field;
    return T_Qor_Status{e_Qor_Status_Success};
  });
}

// Stores a plain value in the field chosen by the member pointer. The address of value goes in
// only as WithLine's non-null output; nothing is returned through it.
template <typename T>
T_Qor_Status SetValue(T_Qor_ServiceManager h, T_Qor_UInt8 line, T value, T L::*field) {
  return WithLine(h, line, &value, [&](T_Qor_Line hLine) {
    hLine->*field = value;
    return T_Qor_Status{e_Qor_Status_Success};
  });
}

// A new copy of a text, or null while the field is unset.
T_Qor_Status CopyText(T_Qor_HString hText, T_Qor_HString* p) {
  *p = nullptr;
  // An unset field is a success with a null text, so callers have to test the text as well as the
  // status.
  return hText == nullptr ? T_Qor_Status{e_Qor_Status_Success} : Qor_StringCreateCopy(hText, p);
}

// The copy is made while the mutex is held, so a setter that later destroys the field's text does
// not touch what the caller received. If WithLine fails before the lambda runs, *p is not cleared.
T_Qor_Status GetText(T_Qor_ServiceManager h, T_Qor_UInt8 line, T_Qor_HString* p,
                     T_Qor_HString L::*field) {
  return WithLine(h, line, p, [&](T_Qor_Line hLine) { return CopyText(hLine->*field, p); });
}

}  // namespace

// The stored type is the index into the table: 0 becomes 5, 4 becomes 0 and 6 becomes 4.
T_Qor_Int32 Qor_ServiceManagerRecodeNatType(T_Qor_Int32 natType) {
  // STUN's classification as the SIP and media layers number it.
  constexpr T_Qor_Int32 kRecoded[] = {5, 1, 2, 3, 0, 6, 4};
  // The range test keeps the index inside the seven entries. Anything outside, such as -1 or 7,
  // gives 6, the same answer as type 5.
  return natType >= 0 && natType <= 6 ? kRecoded[natType] : 6;
}

// The default line is fixed at 0. No line record is read, so no mutex is taken.
T_Qor_Status Qor_ServiceManagerGetDefaultLineIndex(T_Qor_ServiceManager h, T_Qor_UInt8* p) {
  T_Qor_Status status = Qor_ServiceManagerCheck(h, e_Qor_SmFn_LineAccess);
  if (Qor_IsFailure(status)) return status;
  if (p == nullptr) return SM_FAIL(e_Qor_SmFn_LineAccess, e_Qor_Status_NullPointer);
  *p = 0;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_ServiceManagerGetLineStatus(T_Qor_ServiceManager h, T_Qor_UInt8 line,
                                             T_Qor_Int32* p) {
  // The answer is preset before any check, so a caller that ignores a failing status still reads
  // NotRegistered.
  if (p != nullptr) *p = e_Qor_LineStatus_NotRegistered;
  // The final true admits removed lines, whose last status can still be read.
  return WithLine(
      h, line, p,
      [&](T_Qor_Line hLine) {
        *p = hLine->status;
        return T_Qor_Status{e_Qor_Status_Success};
      },
      true);
}

// Does its own check, lock and lookup instead of using SetValue, because SetValue cannot ask for
// removed lines and the status of a removed line must remain writable.
T_Qor_Status Qor_ServiceManagerSetLineStatusValue(T_Qor_ServiceManager h, T_Qor_UInt8 line,
                                                  T_Qor_Int32 status) {
  T_Qor_Status checked = Qor_ServiceManagerCheck(h, e_Qor_SmFn_LineAccess);
  if (Qor_IsFailure(checked)) return checked;
  Qor_MutexGuard guard(h->hMutex);
  T_Qor_Line hLine = nullptr;
  checked = Qor_ServiceManagerLineAt(h, line, &hLine, true);
  if (Qor_IsFailure(checked)) return SM_FAIL(e_Qor_SmFn_LineAccess, checked);
  hLine->status = status;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_ServiceManagerGetLineIsIetf(T_Qor_ServiceManager h, T_Qor_UInt8 line,
                                             T_Qor_Int32* p) {
  return GetValue(h, line, p, &L::ietf);
}
// Answers linkType, the same field the enabling code uses to choose the link component it asks for
// coverage.
T_Qor_Status Qor_ServiceManagerGetLinePreferredIpCan(T_Qor_ServiceManager h, T_Qor_UInt8 line,
                                                     T_Qor_Int32* p) {
  return GetValue(h, line, p, &L::linkType);
}
T_Qor_Status Qor_ServiceManagerGetLinePreRel5Server(T_Qor_ServiceManager h, T_Qor_UInt8 line,
                                                    T_Qor_Int32* p) {
  return GetValue(h, line, p, &L::preRel5Server);
}
T_Qor_Status Qor_ServiceManagerGetLineDomain(T_Qor_ServiceManager h, T_Qor_UInt8 line,
                                             T_Qor_HString* p) {
  return GetText(h, line, p, &L::hDomain);
}
T_Qor_Status Qor_ServiceManagerGetLineHomeDomainName(T_Qor_ServiceManager h, T_Qor_UInt8 line,
                                                     T_Qor_HString* p) {
  return GetText(h, line, p, &L::hHomeDomainName);
}
// Unlike the setters built on SetText, this one accepts a null text: CopyText turns it into a null
// copy with success, and the home domain name becomes unset.
T_Qor_Status Qor_ServiceManagerSetLineHomeDomainName(T_Qor_ServiceManager h, T_Qor_UInt8 line,
                                                     T_Qor_HString hDomain) {
  return WithLine(h, line, &hDomain, [&](T_Qor_Line hLine) {
    T_Qor_HString hCopy = nullptr;
    T_Qor_Status status = CopyText(hDomain, &hCopy);
    if (Qor_IsFailure(status)) return status;
    // The old text goes only after the new copy exists, so a failed copy leaves the previous name
    // in place.
    Qor_StringDestroy(&hLine->hHomeDomainName);
    hLine->hHomeDomainName = hCopy;
    return status;
  });
}
T_Qor_Status Qor_ServiceManagerGetLineProxyAddress(T_Qor_ServiceManager h, T_Qor_UInt8 line,
                                                   T_Qor_HString* p) {
  return GetText(h, line, p, &L::hProxyAddress);
}
T_Qor_Status Qor_ServiceManagerGetLineProxyPort(T_Qor_ServiceManager h, T_Qor_UInt8 line,
                                                T_Qor_UInt16* p) {
  return GetValue(h, line, p, &L::proxyPort);
}
// A bound port wins over the configured one, with 0 meaning none is bound. With sipPort 5060 and
// boundSipPort 0 the answer is 5060; once 5070 is bound it is 5070.
T_Qor_Status Qor_ServiceManagerGetLineSipPort(T_Qor_ServiceManager h, T_Qor_UInt8 line,
                                              T_Qor_UInt16* p) {
  return WithLine(h, line, p, [&](T_Qor_Line hLine) {
    *p = hLine->boundSipPort != 0 ? hLine->boundSipPort : hLine->sipPort;
    return T_Qor_Status{e_Qor_Status_Success};
  });
}
// Zeroes the bound port of the current line, even a removed one, so that GetLineSipPort falls back
// to the configured port. It neither locks nor checks the handle, which leaves both to the caller.
void Qor_ServiceManagerForgetBoundSipPort(T_Qor_ServiceManager hThis) {
  T_Qor_Line hLine = nullptr;
  if (Qor_IsSuccess(Qor_ServiceManagerLineAt(hThis, hThis->currentLine, &hLine, true)))
    hLine->boundSipPort = 0;
}
// Storing port 0 has the same effect as forgetting the bound port.
T_Qor_Status Qor_ServiceManagerSetLineBoundSipPort(T_Qor_ServiceManager h, T_Qor_UInt8 line,
                                                   T_Qor_UInt16 port) {
  return SetValue(h, line, port, &L::boundSipPort);
}
T_Qor_Status Qor_ServiceManagerGetLinePrivateId(T_Qor_ServiceManager h, T_Qor_UInt8 line,
                                                T_Qor_HString* p) {
  return GetText(h, line, p, &L::hPrivateId);
}
T_Qor_Status Qor_ServiceManagerGetLinePassword(T_Qor_ServiceManager h, T_Qor_UInt8 line,
                                               T_Qor_HString* p) {
  return GetText(h, line, p, &L::hPassword);
}
T_Qor_Status Qor_ServiceManagerGetLineLocalAddress(T_Qor_ServiceManager h, T_Qor_UInt8 line,
                                                   T_Qor_HString* p) {
  return GetText(h, line, p, &L::hLocalAddress);
}
namespace {

// Keeps a copy of the text in the line's field.
T_Qor_Status SetText(T_Qor_ServiceManager h, T_Qor_UInt8 line, T_Qor_HString hText,
                     T_Qor_HString L::*field) {
  // A null text is an error here, so a field kept through SetText can be replaced but not unset.
  if (hText == nullptr) return SM_FAIL(e_Qor_SmFn_LineAccess, e_Qor_Status_NullPointer);
  // Exists only to give WithLine a non-null output; it stays null.
  T_Qor_HString hUnused = nullptr;
  return WithLine(h, line, &hUnused, [&](T_Qor_Line hLine) {
    T_Qor_HString hCopy = nullptr;
    // Copying before destroying keeps the old text when the copy fails, and also lets hText be the
    // very text the field holds.
    T_Qor_Status status = Qor_StringCreateCopy(hText, &hCopy);
    if (Qor_IsFailure(status)) return status;
    Qor_StringDestroy(&(hLine->*field));
    hLine->*field = hCopy;
    return status;
  });
}

}  // namespace

T_Qor_Status Qor_ServiceManagerSetLineLocalAddress(T_Qor_ServiceManager h, T_Qor_UInt8 line,
                                                   T_Qor_HString hAddress) {
  return SetText(h, line, hAddress, &L::hLocalAddress);
}
T_Qor_Status Qor_ServiceManagerSetLineProxyAddress(T_Qor_ServiceManager h, T_Qor_UInt8 line,
                                                   T_Qor_HString hAddress) {
  return SetText(h, line, hAddress, &L::hProxyAddress);
}
T_Qor_Status Qor_ServiceManagerGetLineFeatureTags(T_Qor_ServiceManager h, T_Qor_UInt8 line,
                                                  T_Qor_HString* p) {
  return WithLine(h, line, p, [&](T_Qor_Line hLine) {
    // Starts as 1 so that an unset field counts as empty without a call. Unset and empty tags both
    // give a null text with success.
    T_Qor_Bool empty = 1;
    if (hLine->hFeatureTags != nullptr) Qor_StringIsNull(hLine->hFeatureTags, &empty);
    *p = nullptr;
    return empty == 1 ? T_Qor_Status{e_Qor_Status_Success} : CopyText(hLine->hFeatureTags, p);
  });
}
// The setter stores the type as given and only this getter recodes it, so a value read here must
// not be written back: storing 4 reads as 0, and storing that 0 reads as 5.
T_Qor_Status Qor_ServiceManagerGetLineNatType(T_Qor_ServiceManager h, T_Qor_UInt8 line,
                                              T_Qor_Int32* p) {
  return WithLine(h, line, p, [&](T_Qor_Line hLine) {
    *p = Qor_ServiceManagerRecodeNatType(hLine->natType);
    return T_Qor_Status{e_Qor_Status_Success};
  });
}
T_Qor_Status Qor_ServiceManagerSetLineNatType(T_Qor_ServiceManager h, T_Qor_UInt8 line,
                                              T_Qor_Int32 natType) {
  return SetValue(h, line, natType, &L::natType);
}
T_Qor_Status Qor_ServiceManagerSetLineMappedAddress(T_Qor_ServiceManager h, T_Qor_UInt8 line,
                                                    T_Qor_HString hAddress, T_Qor_UInt16 usPort) {
  // The port is written only once the address is in. A null address or a failed copy leaves both
  // earlier values standing.
  const T_Qor_Status status = SetText(h, line, hAddress, &L::hMappedAddress);
  return Qor_IsSuccess(status) ? SetValue(h, line, usPort, &L::mappedPort) : status;
}
T_Qor_Status Qor_ServiceManagerGetLineMappedAddress(T_Qor_ServiceManager h, T_Qor_UInt8 line,
                                                    T_Qor_HString* p) {
  return GetText(h, line, p, &L::hMappedAddress);
}
T_Qor_Status Qor_ServiceManagerGetLineMappedPort(T_Qor_ServiceManager h, T_Qor_UInt8 line,
                                                 T_Qor_UInt16* p) {
  return GetValue(h, line, p, &L::mappedPort);
}
// Unlike the text getters this hands out the line's own list and not a copy. The caller must not
// destroy it, and the mutex no longer covers it after the return.
T_Qor_Status Qor_ServiceManagerGetLinePuidList(T_Qor_ServiceManager h, T_Qor_UInt8 line,
                                               T_Qor_Vector* p) {
  return GetValue(h, line, p, &L::hPuids);
}
T_Qor_Status Qor_ServiceManagerGetLinePdpContextId(T_Qor_ServiceManager h, T_Qor_UInt8 line,
                                                   T_Qor_Int16* p) {
  return GetValue(h, line, p, &L::bearerContext);
}
T_Qor_Status Qor_ServiceManagerSetLinePdpContextId(T_Qor_ServiceManager h, T_Qor_UInt8 line,
                                                   T_Qor_Int16 id) {
  return SetValue(h, line, id, &L::bearerContext);
}

// Counts the entries whose own state is Registered, whatever the line's status says. An empty list
// gives 0 with success.
T_Qor_Status Qor_ServiceManagerGetLineRegisteredPuidCount(T_Qor_ServiceManager h, T_Qor_UInt8 line,
                                                          T_Qor_UInt16* p) {
  return WithLine(h, line, p, [&](T_Qor_Line hLine) {
    T_Qor_UInt32 count = 0;
    Qor_VectorGetSize(hLine->hPuids, &count);
    *p = 0;
    for (T_Qor_UInt32 i = 0; i < count; ++i) {
      T_Qor_VectorItem item = nullptr;
      Qor_VectorGetItemAt(hLine->hPuids, i, &item);
      if (static_cast<T_Qor_PuidEntry*>(item)->state == e_Qor_LineStatus_Registered) ++*p;
    }
    return T_Qor_Status{e_Qor_Status_Success};
  });
}

// Gives the caller a newly allocated record with both ports and copies of both server names, to be
// released with Qor_ServiceManagerFreeStunServers. A name that is unset is null in the record.
T_Qor_Status Qor_ServiceManagerGetLineStunServers(T_Qor_ServiceManager h, T_Qor_UInt8 line,
                                                  T_Qor_LineStunServers** pp) {
  return WithLine(h, line, pp, [&](T_Qor_Line hLine) {
    T_Qor_Status status = Qor_AllocT(sizeof(T_Qor_LineStunServers), pp);
    if (Qor_IsFailure(status)) return status;
    (*pp)->port = hLine->stunPort;
    (*pp)->altPort = hLine->altStunPort;
    status = CopyText(hLine->hStunServer, &(*pp)->hServer);
    if (Qor_IsSuccess(status)) status = CopyText(hLine->hAltStunServer, &(*pp)->hAltServer);
    // A failed copy releases the record together with any name already copied.
    if (Qor_IsFailure(status)) Qor_ServiceManagerFreeStunServers(pp);
    return status;
  });
}

// Does nothing for a null pointer or a null record. The texts are destroyed first, because their
// handles are in the record and are lost once it is freed.
void Qor_ServiceManagerFreeStunServers(T_Qor_LineStunServers** ppServers) {
  if (ppServers == nullptr || *ppServers == nullptr) return;
  Qor_StringDestroy(&(*ppServers)->hServer);
  Qor_StringDestroy(&(*ppServers)->hAltServer);
  Qor_Free(ppServers);
}
