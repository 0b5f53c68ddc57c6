// File transfer and image share: an IM session whose MSRP medium carries
// one file. The sender hands the file to MSRP piece by piece (10240 bytes
// while more remain, then 2048, then the rest), at most a window of
// unanswered bytes ahead of the peer, and hears completion once the peer
// has answered every byte. The receiver writes the pieces as they arrive
// into the store directory of its kind (received files, qor_im_file.h).
// Progress (a percentage, only when it changes), results and completion
// reach the one listener on the timer worker thread.
#ifndef QOR_IM_FILE_TRANSFER_H
#define QOR_IM_FILE_TRANSFER_H

#include "qor_im_chat.h"

// Results: 62 the transfer failed (a refused or interrupted piece, a file
// shorter than announced, a write failure, a lost connection, a stalled
// peer), 63 stopped by its owner, and every status the MSRP connection
// reports (10 up, 59 closed ...).
typedef void (*T_Qor_FileTransferProgress)(T_Qor_Int32 iPercent, T_Qor_UserData user);
typedef void (*T_Qor_FileTransferResult)(T_Qor_Int32 iStatus, T_Qor_UserData user);
typedef void (*T_Qor_FileTransferCompleted)(T_Qor_UserData user);

// A second registration replaces the first; null callbacks are skipped.
// 12 for a handle that is no file transfer or image share.
T_Qor_Status Qor_FileTransferAddListener(T_Qor_ImSession h, T_Qor_FileTransferProgress fpProgress,
                                         T_Qor_FileTransferResult fpResult,
                                         T_Qor_FileTransferCompleted fpCompleted,
                                         T_Qor_UserData user);
// Sends the file of an outgoing transfer on the caller's thread and returns
// once every piece is handed over, the transfer stopped or failed: 14
// unless Connected, 12 for no outgoing transfer, 71 when it ran already.
T_Qor_Status Qor_FileTransferRunSendTask(T_Qor_ImSession h, T_Qor_HString hFilePath);
// The same for the session of that number (Qor_ImSessionGetNumber), 12
// once it has ended: a caller that checked the session under the
// ServiceManager mutex and took its number there runs the file outside
// the mutex for that session only, never for a later one at its address.
T_Qor_Status Qor_FileTransferRunSendTaskOf(T_Qor_UInt32 uiNumber, T_Qor_HString hFilePath);
// Stops sending: the piece on its way is interrupted ('#'). 10 without transfer.
T_Qor_Status Qor_FileTransferStop(T_Qor_ImSession h);

// What an offered (or our own offered) file is: its name and type as the
// offer gives them (null when absent), its size, and whether it has one.
T_Qor_Status Qor_ImSessionGetOfferedFileName(T_Qor_ImSession h, T_Qor_HString* phName);
T_Qor_Status Qor_ImSessionGetOfferedFileType(T_Qor_ImSession h, T_Qor_HString* phType);
T_Qor_Status Qor_ImSessionGetOfferedFileSize(T_Qor_ImSession h, T_Qor_UInt64* puiSize,
                                             T_Qor_Bool* pbKnown);
// Where a received file was stored once complete (null before).
T_Qor_Status Qor_ImSessionGetReceivedFilePath(T_Qor_ImSession h, T_Qor_HString* phPath);

#endif
