// File transfer for applications: files offered to the user, accepted,
// refused or ended, and files sent, each as one IM session over MSRP known
// by hService (the 32-bit id of its IM session; a gone one answers 30).
// Offers reach the registration whose key the offer's service text holds
// (an unkeyed one takes the rest); progress, completion and the result
// come to the session's copy of its registration's table.
//
// The service answers 52 unless the IM service and file transfer switches
// are on ("YES", before any ";"). No function waits on the network: a
// sender thread of its own starts the file 1000 ms after the session is
// Connected. Every event comes on a core thread; its texts, chosen by the
// peer, are valid during the call.
#ifndef IMS_FILE_TRANSFER_H
#define IMS_FILE_TRANSFER_H

#include "ims_service_api.h"

// An offered file: where it will be stored, always empty here (the core
// names a received file only once it is complete, a clash with a file
// already there deciding the name, so any path given now could name
// another file), its size as offered, its name and content type as the
// peer wrote them (the type null when the offer names none), and the text
// the sender gave with it (its Subject; null when none).
struct T_Ims_FileOffer {
  const char* pFilePath;
  T_Qor_UInt64 uiFileSize;
  const char* pFileName;
  const char* pFileType;
  const char* pszExtra;
};

// A file to send: its path ("/"-separated; the name offered is its last
// element), its size (at most 4 GiB - 1: 45), its content type (may be
// empty) and an extra text (may be null or empty: none) that travels with
// the offer as its INVITE's Subject, which the receiver reads as the
// offer's text (and an offer's keyed registration is looked for in).
struct T_Ims_FileDescription {
  const char* pFilePath;
  T_Qor_UInt64 uiFileSize;
  const char* pContentType;
  const char* pExtra;
};

typedef void (*T_Ims_TransferOfferFn)(T_Qor_UInt32 hService, const T_Ims_FileOffer* pOffer,
                                      const char* pszRemote, void* pController);
// The offer is withdrawn (pOffer null); the id is stale from then on.
typedef void (*T_Ims_TransferCancelledFn)(T_Qor_UInt32 hService, const T_Ims_FileOffer* pOffer,
                                          const char* pszRemote, void* pController);
typedef void (*T_Ims_TransferCompleteFn)(T_Qor_UInt32 hService, void* pController);
// 10 success; 62 failed, 63 stopped, or the MSRP connection's status.
typedef void (*T_Ims_TransferResultFn)(T_Qor_UInt32 hService, T_Qor_Int32 iStatus,
                                       void* pController);
typedef void (*T_Ims_TransferProgressFn)(T_Qor_UInt32 hService, T_Qor_UInt32 uiPercent,
                                         void* pController);
// 0 Idle, 1 Connected, 2 Suspended, 3 Terminated (the id is stale from
// then on, iReason the IM session's); uiReserved 0.
typedef void (*T_Ims_TransferStateFn)(void* pController, T_Qor_UInt32 hService,
                                      T_Qor_Int32 eState, T_Qor_Int32 iReason,
                                      uintptr_t uiReserved);

// The application's table, copied at registration and into every session;
// a null entry is an event the application does not want.
struct T_Ims_FileTransferCallbacks {
  T_Ims_TransferOfferFn fpIncomingOffer;  // null: offers are not taken (11)
  T_Ims_TransferCancelledFn fpOfferCancelled;
  T_Ims_TransferCompleteFn fpTransferComplete;
  T_Ims_TransferResultFn fpTransferResult;
  T_Ims_TransferProgressFn fpTransferProgress;
  T_Ims_TransferStateFn fpSessionState;
  const char* pKey;  // names the registration; null is a key of its own
};

// *pusId 0 registers the table's key (the same key again keeps its one
// registration, with the new table and pController, and its id); another
// id replaces the table of the key's registration (30 unknown key, 22 an
// id not its own). Null pCallbacks removes the registration of *pusId (30
// unknown, 10 for id 0); removing the last one ends every session. 12 for
// a null pusId.
T_Qor_Status Ims_FileTransferRegisterCallbacks(const T_Ims_FileTransferCallbacks* pCallbacks,
                                               void* pController, T_Qor_UInt16* pusId);
// Accepts an offer; 112 when it was answered already.
T_Qor_Status Ims_FileTransferAccept(T_Qor_UInt32 hService);
// Refuses an offer with a SIP status 401 to 699 (22 otherwise) and a reason (may be null).
T_Qor_Status Ims_FileTransferReject(T_Qor_UInt32 hService, T_Qor_Int32 iReasonCode,
                                    const char* pszReasonText);
// Offers the file to pszTo (a URI or name-addr) from pszFrom (null or
// empty: the first registered identity); ucReuse 1 lets it share an open
// session between the same parties. Its events go to the registration of
// pszKey (else the unkeyed one) with pController. 11 when the file does
// not exist, 12 a missing argument or a path without a name.
T_Qor_Status Ims_FileTransferInitiate(const char* pszTo, const char* pszFrom, T_Qor_UInt8 ucReuse,
                                      const T_Ims_FileDescription* pDescription,
                                      const char* pszKey, void* pController,
                                      T_Qor_UInt32* phService);
// Ends the transfer (or refuses the offer) and forgets it.
T_Qor_Status Ims_FileTransferEnd(T_Qor_UInt32 hService);

#endif
