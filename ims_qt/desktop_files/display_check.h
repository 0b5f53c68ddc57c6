// Whether the program has a display to open its windows on, checked before
// the toolkit tries (which would abort with a core dump instead of saying
// what is missing).
#ifndef OSTREL_DISPLAY_CHECK_H
#define OSTREL_DISPLAY_CHECK_H

#include <string>

// True when WAYLAND_DISPLAY or QT_QPA_PLATFORM names one, or DISPLAY names
// an X server that answers (a local one through its socket). Otherwise
// *pWhy says what is missing, in one line.
bool DisplayAvailable(std::string* pWhy);

#endif
