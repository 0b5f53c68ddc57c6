/*
 * Offers files and images over messaging sessions, sends them, and turns the library's transfer
 * callbacks into event lines. ListenToFile records the session handle under its id and registers
 * the callbacks, which get that id as their user data. At completion the id leads back through the
 * shared, mutex-guarded map to the handle, from which the received path is read.
 */
#include "second_core_files.h"

#include <sys/stat.h>

#include "chat_line.h"
#include "second_core_driver.h"

namespace second_core {

namespace {

struct Sessions {
  std::mutex lock;
  std::map<int, T_Qor_ImSession> byId;
};
// Allocated once and never destroyed, so a callback arriving during program exit still finds a
// usable map and mutex.
Sessions& Held() {
  static auto* const p = new Sessions();
  return *p;
}

// The user data pointer holds the id itself rather than an address, so there is nothing to free.
int IdOf(T_Qor_UserData u) { return static_cast<int>(reinterpret_cast<intptr_t>(u)); }

std::string ReceivedPath(int id) {
  T_Qor_ImSession h = nullptr;
  {
    std::lock_guard<std::mutex> guard(Held().lock);
    h = Held().byId[id];
  }
  // The handle was copied out under the lock, which is released before calling into the library.
  T_Qor_HString hPath = nullptr;
  Qor_ImSessionGetReceivedFilePath(h, &hPath);
  const std::string path = chat_line::TextOf(hPath);
  Qor_StringDestroy(&hPath);
  return path.empty() ? "-" : path;
}

}  // namespace

void ListenToFile(T_Qor_ImSession h, int id) {
  T_Qor_Int32 kind = -1;
  Qor_ImSessionGetKind(h, &kind);
  if (kind != e_Qor_ImSessionKind_FileTransfer && kind != e_Qor_ImSessionKind_ImageShare) return;
  {
    // Recorded before the listener is added, since the completion callback looks the handle up by
    // id.
    std::lock_guard<std::mutex> guard(Held().lock);
    Held().byId[id] = h;
  }
  Qor_FileTransferAddListener(
      h,
      [](T_Qor_Int32 iPercent, T_Qor_UserData u) {
        Emit("progress " + std::to_string(IdOf(u)) + " " + std::to_string(iPercent));
      },
      [](T_Qor_Int32 iStatus, T_Qor_UserData u) {
        Emit("transfer " + std::to_string(IdOf(u)) + " " + std::to_string(iStatus));
      },
      [](T_Qor_UserData u) {
        Emit("complete " + std::to_string(IdOf(u)) + " " + ReceivedPath(IdOf(u)));
      },
      reinterpret_cast<T_Qor_UserData>(static_cast<intptr_t>(id)));
}

T_Qor_Status StartFile(T_Qor_MSManager hMS, T_Qor_Contact hRemote, T_Qor_Contact hLocal,
                       T_Qor_Int32 eKind, const std::string& type, const std::string& path,
                       T_Qor_ImSession* phSession) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return e_Qor_Status_UnknownFailure;
  // "/tmp/a.png" has its last slash at 4 and gives "a.png"; a path without a slash is used whole.
  const size_t slash = path.rfind('/');
  CoreText name(path.substr(slash == std::string::npos ? 0 : slash + 1).c_str());
  CoreText fileType;
  if (type != "-") Qor_StringCreateFromUtf8(type.c_str(), &fileType.h);
  const T_Qor_ImSessionDescriptor d = {eKind,    e_Qor_ImSessionTransport_Tcp,
                                       nullptr,  name,
                                       fileType, static_cast<T_Qor_UInt64>(info.st_size),
                                       nullptr};
  return Qor_ImSessionCreateOutgoing(hMS, hRemote, hLocal, &d, phSession);
}

T_Qor_Status SendFile(T_Qor_ImSession h, const std::string& path) {
  CoreText hPath(path.c_str());
  return Qor_FileTransferRunSendTask(h, hPath);
}

}  // namespace second_core
