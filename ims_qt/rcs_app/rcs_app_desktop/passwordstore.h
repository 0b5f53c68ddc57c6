// The account's SIP password. With a secret store running in the user's
// session (the Secret Service, reached through QtKeychain) the password is
// kept there and handed to the core in memory for each run: the core reads
// its password from its configuration as always, where the desktop holds
// it for the run and it is never saved (Qor_ConfigurationHoldParam).
// Without one it is saved in the core's configuration file (0600) as
// before. A password found in that file while a secret store runs moves
// into the store and leaves the file. It is never shown back.
#ifndef OSTREL_PASSWORDSTORE_H
#define OSTREL_PASSWORDSTORE_H

#include "desktopconfig.h"

namespace PasswordStore {

// At start, before the core starts: the password the secret store keeps
// (or one moved there from the file) is handed to the core for the run.
void handOverToCore();
// Keeps the password that write carries: in the secret store when one
// runs, else written to the configuration file. False, with *pProblem
// naming write's field, when neither took it.
bool keep(const ConfigWrite& write, QString* pProblem);

}  // namespace PasswordStore

#endif
