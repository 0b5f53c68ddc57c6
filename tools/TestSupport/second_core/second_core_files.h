// The second core's files and images: transfers it offers and sends, and
// the reports of every transfer it holds, as event lines.
//   Commands: file start KIND URI TYPE PATH (KIND 1 file, 4 image; TYPE
//             "-" none; answers "chat ID" as chat start does) | file send ID PATH
//             (the send task, on a thread of its own: "done file send STATUS"
//             once it returns) | file stop ID
//   Events:   progress ID PERCENT | transfer ID STATUS | complete ID PATH
//             (the received file's path, "-" for a sent one)
#ifndef SECOND_CORE_FILES_H
#define SECOND_CORE_FILES_H

#include <string>

#include "qor_im_file_transfer.h"

namespace second_core {

// Hears the reports of transfer `id`; a session of another kind: nothing.
void ListenToFile(T_Qor_ImSession h, int id);
// Offers the file at path, by its last "/" element, with its size and type.
T_Qor_Status StartFile(T_Qor_MSManager hMS, T_Qor_Contact hRemote, T_Qor_Contact hLocal,
                       T_Qor_Int32 eKind, const std::string& type, const std::string& path,
                       T_Qor_ImSession* phSession);
// Sends it over the connected session, on the calling thread.
T_Qor_Status SendFile(T_Qor_ImSession h, const std::string& path);

}  // namespace second_core

#endif
