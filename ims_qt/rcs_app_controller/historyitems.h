// The records in which the communication history travels: one event
// (COMMUNICATION_HISTORY) and its details per service. Values, copied
// freely; the store writes and reads them.
#ifndef OSTREL_HISTORYITEMS_H
#define OSTREL_HISTORYITEMS_H

#include <QMetaType>
#include <QString>
#include <memory>

// ServiceType of an event.
enum HistoryServiceType {
  HistoryChat = 0,
  HistoryFileTransfer = 1,
  HistoryImageShare = 2,
  HistoryVoiceCall = 6,
};

// iState of a call row; a placed call the far end refused is stored as
// history_text's CallFailedState of the status.
enum HistoryCallState {
  CallStateEndedConnected = 6,
  CallStateNotConnected = 7,
  CallStateRunning = 9,
  CallStateRejected = 10,
};

// File_iState of a transfer row.
enum HistoryFileState { FileStateCompleted = 4, FileStateStartedOrFailed = 5 };

struct CommunicationHistoryItem {
  int id = -1;         // _id; ignored when writing
  int contactId = -1;  // Contacts.RecordId, -1 when none
  QString number;      // the remote party's URI
  int serviceType = HistoryChat;
  bool direction = false;  // true when the local user started it
  quint32 startTime = 0;   // seconds since 1970 UTC
};
Q_DECLARE_METATYPE(CommunicationHistoryItem)

// Chat_iState of a stored line: a line of ours goes from sent to
// delivered and read, or to not delivered, as its receipts come.
enum ChatLineState {
  ChatLineSent = 1,
  ChatLineFailed = 2,  // the sender refused it: never sent
  ChatLineReceived = 3,
  ChatLineDelivered = 4,
  ChatLineRead = 5,
  ChatLineNotDelivered = 6,
};

struct ChatHistoryItem {
  int id = -1;
  int commHistoryId = -1;
  QString message;
  bool direction = false;
  int time = 0;  // seconds since 1970 UTC
  int state = 0;
};

struct FileImageHistoryItem {
  int commHistoryId = -1;
  qint64 fileSize = 0;  // bytes, whole: files may pass 4 GiB
  int state = FileStateStartedOrFailed;
  QString filePath;
};

struct VoipVideoHistoryItem {
  int commHistoryId;
  int state;
  int duration;  // milliseconds
};

// One event of a remote party with its detail: a chat line for a
// conversation, the file for a file transfer, nothing for the others.
struct HistoryActionItem {
  CommunicationHistoryItem event;
  std::shared_ptr<ChatHistoryItem> chat;
  std::shared_ptr<FileImageHistoryItem> file;
};

#endif
