// The second core a test drives: the assembled core of one identity signed
// in to the test's kamailio, whose chats and page-mode messages the test
// asks for by command lines and hears of by event lines (control_line.h).
//
// Commands:  online (signs in, then owns incoming sessions and answers
//              OPTIONS with its line's feature tags) | offline | offers accept|refuse
//            chat start URI | chat send ID TYPE BODY | chat end ID
//            page send URI BODY | listen (one more messaging listener)
//            page as FROM URI IMDN-ID BODY (an IM written by hand as a client that
//              claims to be FROM: From and its own P-Asserted-Identity name FROM;
//              it asks for a delivery notification)
//            service N | quit | file ... (second_core_files.h)
// Events:    ready | failed WHY | online STATUS | offline STATUS
//            messaging STATE | chat ID (a started chat's id)
//            offered ID KIND URI | call URI (a voice call, answered as offers are)
//            state ID S REASON | content ID URI TYPE BODY
//            result ID STATUS KIND | connection ID STATUS | sent ID STATUS
//            composing ID S | tick ID (our composing tick) | done COMMAND STATUS | pager URI BODY
//            final ID MESSAGE-ID delivered URI... failed URI... | service N STATE
//            report URI MESSAGE-ID STATUS (a delivery notification received)
//            pager-state STATE | unknown LINE
//            progress ID PERCENT | file-result ID STATUS | completed ID
//            stored ID PATH (where a received file was stored, at its completion)
#ifndef SECOND_CORE_DRIVER_H
#define SECOND_CORE_DRIVER_H

#include <memory>
#include <string>
#include <vector>

namespace second_core {

// Writes one event line (the last field escaped by the caller).
void Emit(const std::string& line);

class Driver {
 public:
  // sip:USER@ostrel.test with password "pw"; settings are "Key=Value"
  // entries that win over the line's own.
  Driver(const std::string& user, const std::vector<std::string>& settings);
  ~Driver();
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;
  // Empty once the core was made; else why not.
  std::string Refusal() const;
  // Carries out one command line; false for "quit".
  bool Handle(const std::string& line);

  struct State;

 private:
  std::unique_ptr<State> m;
};

}  // namespace second_core

#endif
