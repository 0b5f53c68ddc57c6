// The test side of the program's widget report (OSTREL_WIDGET_REPORT):
// the focus moved with the keyboard until it reaches a named widget, the
// line state label's texts as painted, and pieces of a window cut out of
// its screenshot where the report says a widget sits.
#ifndef OSTREL_WIDGET_REPORT_TEST_H
#define OSTREL_WIDGET_REPORT_TEST_H

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "desktop_session.h"
#include "program_run.h"

struct ReportLine {
  std::string what;  // "focus", "state", "page", "live", …
  int x = 0, y = 0, width = 0, height = 0;
  std::string name, text;
};

// Whether a condition on what the report holds comes to hold within limit.
// Each look reads the whole report, so it looks every 20 ms rather than
// keep a core busy beside the program it waits for.
inline bool WaitReport(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// What a "live" line names: a button's text, "entry", or nothing for the
// line that starts a page's set.
inline std::string LiveLabel(const ReportLine& line) {
  return line.text.substr(line.text.rfind('|') + 1);
}

// Whether box lies wholly inside within (both in one window's coordinates).
inline bool Inside(const ReportLine& box, const ReportLine& within) {
  return box.x >= within.x && box.y >= within.y && box.x + box.width <= within.x + within.width &&
         box.y + box.height <= within.y + within.height;
}

// What of a page's live set (WidgetReport::LiveSet) lies outside where it
// must stand: each entry inside the page's view, each button inside its
// entry (the last entry above it); a line per fault, empty when none.
inline std::string LiveOutside(const std::vector<ReportLine>& set) {
  std::ostringstream faults;
  const ReportLine* entry = nullptr;
  for (size_t i = 1; i < set.size(); ++i) {
    const ReportLine& line = set[i];
    const ReportLine& within = LiveLabel(line) == "entry" ? set[0] : (entry ? *entry : set[0]);
    if (!Inside(line, within))
      faults << LiveLabel(line) << " at " << line.x << "," << line.y << " " << line.width << "x"
             << line.height << " outside " << within.x << "," << within.y << " " << within.width
             << "x" << within.height << "\n";
    if (LiveLabel(line) == "entry") entry = &line;
  }
  return faults.str();
}

class WidgetReport {
 public:
  explicit WidgetReport(const DesktopSession& session)
      : m_session(session), m_path(session.Home("widgets.log")) {
    setenv("OSTREL_WIDGET_REPORT", m_path.c_str(), 1);
  }

  std::vector<ReportLine> Lines() const {
    std::vector<ReportLine> lines;
    std::istringstream in(Slurp(m_path));
    for (std::string text; std::getline(in, text);) {
      ReportLine line;
      std::istringstream fields(text);
      std::string rest;
      if (!(fields >> line.what >> line.x >> line.y >> line.width >> line.height)) continue;
      std::getline(fields >> std::ws, rest);
      const size_t bar = rest.find('|');
      line.name = rest.substr(0, bar);
      line.text = bar == std::string::npos ? "" : rest.substr(bar + 1);
      lines.push_back(line);
    }
    return lines;
  }
  // The last line of that kind that the program's latest run reported:
  // "focus", the widget that has the keyboard focus now; "state", where the
  // state label sits and what it says.
  ReportLine Last(const std::string& what) const {
    ReportLine last;
    for (const ReportLine& line : Lines()) {
      if (line.what == "start") last = {};
      if (line.what == what) last = line;
    }
    return last;
  }
  ReportLine Focus() const { return Last("focus"); }
  // The last set of the live entries' boxes of the page whose title holds
  // title: its first line is the page's view (no button text), then each
  // entry that holds buttons ("entry") and each button (its text: the
  // title, "|", the button's); empty when none came.
  std::vector<ReportLine> LiveSet(const std::string& title) const {
    std::vector<ReportLine> set;
    for (const ReportLine& line : Lines()) {
      const size_t bar = line.text.rfind('|');
      if (line.what != "live" || bar == std::string::npos ||
          line.text.substr(0, bar).find(title) == std::string::npos)
        continue;
      if (LiveLabel(line).empty()) set.clear();
      set.push_back(line);
    }
    return set;
  }
  // Where the button of that text on a live entry of the page whose title
  // holds title sits now, as last reported; an empty line when it has none.
  ReportLine LiveButton(const std::string& title, const std::string& text) const {
    ReportLine found;
    for (const ReportLine& line : LiveSet(title))
      if (LiveLabel(line) == text) found = line;
    return found;
  }
  // The button of that text on a live entry of the page whose title holds
  // title, once the page's last set has every entry in its view (an empty
  // line until then): a page scrolls to keep its end in sight after an
  // entry at the end grew, and the button a user clicks is one they see.
  ReportLine SeenLiveButton(const std::string& title, const std::string& text) const {
    return LiveOutside(LiveSet(title)).empty() ? LiveButton(title, text) : ReportLine{};
  }
  ReportLine State() const { return Last("state"); }
  // Whether the named button of the window titled title could be pressed
  // as last painted: "yes" or "no"; "" before it was painted.
  std::string Enabled(const std::string& title, const std::string& name) const {
    std::string state;
    for (const ReportLine& line : Lines())
      if (line.what == "enabled" && line.name == name && line.text.rfind(title + "|", 0) == 0)
        state = line.text.substr(title.size() + 1);
    return state;
  }
  // What the last dialog titled title drew as it came up (its "dialog"
  // line's text: the title and its labels), waiting up to 10 s for it.
  std::string Dialog(const std::string& title) const {
    std::string drawn;
    WaitReport(
        [&] {
          drawn = Last("dialog").text;
          return drawn.rfind(title + "|", 0) == 0;
        },
        std::chrono::seconds(10));
    return drawn;
  }
  // Gives window the keyboard and waits up to 20 s until the program
  // reports the focus on the widget of that object name: keys typed before
  // a new window has put its focus where it wants it reach another widget.
  bool FocusOn(const std::string& window, const std::string& wanted) const {
    Activate(window);
    return WaitReport([&] { return Focus().name == wanted; }, std::chrono::seconds(20));
  }
  // Presses Tab in window until the focus is on the widget of that object
  // name (or, for an unnamed button, that text), as a person tabs through
  // a form; the widget's line, or an empty one when it was not reached.
  // Each Tab is waited for until the program reports where the focus went:
  // a Tab pressed again before the first was handled skips a widget, and
  // two at a time may step over the wanted one round after round.
  ReportLine TabTo(const std::string& window, const std::string& wanted, int presses = 40) const {
    Activate(window);
    for (int i = 0; i <= presses; ++i) {
      const size_t moves = FocusMoves();
      const ReportLine focus = Focus();
      if (focus.name == wanted || (focus.name.empty() && focus.text == wanted)) return focus;
      m_session.Keys(window, "Tab");
      WaitFocusMoved(moves);
    }
    return {};
  }
  // Whether the state label has been painted with text after the first
  // `after` report lines, within timeoutMs.
  bool WaitState(const std::string& text, size_t after, int timeoutMs = 20000) const {
    return WaitReported("state", "label_state_text", text, after, timeoutMs);
  }
  // Whether a line of that kind for the widget of that name, with that
  // text, was reported after the first `after` lines, within timeoutMs.
  bool WaitReported(const std::string& what, const std::string& name, const std::string& text,
                    size_t after, int timeoutMs = 20000) const {
    return WaitReport(
        [&] {
          const std::vector<ReportLine> lines = Lines();
          for (size_t i = after; i < lines.size(); ++i)
            if (lines[i].what == what && lines[i].name == name && lines[i].text == text)
              return true;
          return false;
        },
        std::chrono::milliseconds(timeoutMs));
  }
  // The report's lines after the first `after` (at most the last 40), for
  // a failure to say what the program had shown and where the focus was.
  std::string Since(size_t after) const {
    const std::vector<ReportLine> lines = Lines();
    std::string told = "widget report:\n";
    for (size_t i = std::max(after, lines.size() > 40 ? lines.size() - 40 : 0); i < lines.size();
         ++i) {
      const ReportLine& line = lines[i];
      told += "  " + line.what + " " + std::to_string(line.x) + " " + std::to_string(line.y) +
              " " + line.name + "|" + line.text + "\n";
    }
    return told;
  }

 private:
  // Gives window the keyboard when it has not got it, and waits until the
  // program reports it active and the focus it placed in it: a new window
  // may have the keyboard before the program has handled that, and a Tab
  // sent then would go on from a focus the program has not yet reported
  // (the wanted widget's key would press the next one), or the last focus
  // read would still be the window's before.
  void Activate(const std::string& window) const {
    if (Trimmed(Capture("xdotool getwindowfocus")) != window)
      Capture("timeout 10 xdotool windowfocus --sync " + window);
    WaitReport([&] { return FocusPlacedIn(window); }, std::chrono::seconds(20));
  }
  // Whether the last window the program's latest run made active is
  // window, with a focus reported after it.
  bool FocusPlacedIn(const std::string& window) const {
    const std::vector<ReportLine> lines = Lines();
    bool focused = false;
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
      if (line->what == "start") return false;
      if (line->what == "active") return focused && line->text == window;
      focused = focused || line->what == "focus";
    }
    return false;
  }
  size_t FocusMoves() const {
    size_t moves = 0;
    for (const ReportLine& line : Lines()) moves += line.what == "focus" ? 1 : 0;
    return moves;
  }
  // Bounded: a Tab in a window of one focusable widget moves nothing.
  void WaitFocusMoved(size_t before) const {
    WaitReport([&] { return FocusMoves() != before; }, std::chrono::seconds(5));
  }

  const DesktopSession& m_session;
  std::string m_path;
};

// Clicks the button of that text on a live entry of the page titled title
// (in window) once its entry is in view, and answers whether done() then
// came to hold (done waits as it needs). A page that grows just as it is
// aimed at (a scroll bar comes and the text wraps anew, a note above the
// timeline shows) moves the button from under the pointer: while done()
// has not come and the button now stands elsewhere than where the click
// went, it is aimed at again, up to three times. One it stood under when
// clicked and that did nothing is not clicked twice.
inline bool ClickLiveButton(const DesktopSession& session, const WidgetReport& report,
                            const std::string& window, const std::string& title,
                            const std::string& text, const std::function<bool()>& done) {
  for (int aim = 0; aim < 3; ++aim) {
    ReportLine at;
    if (!WaitReport([&] { return !(at = report.SeenLiveButton(title, text)).name.empty(); },
                    std::chrono::seconds(20)))
      return false;
    session.ClickAt(window, at.x + at.width / 2, at.y + at.height / 2);
    if (done()) return true;
    const ReportLine now = report.LiveButton(title, text);
    if (now.x == at.x && now.y == at.y) return false;
  }
  return false;
}

// The file at path picked in the chooser that the file button of a
// conversation page opens (the last of the page's bottom row), as a person
// picks it: the path typed once the chooser's name field has the keyboard,
// then Return. True once the chooser has gone with the file taken; false
// when it never opened or stayed (a path it could not take).
inline bool PickFileOnPage(const DesktopSession& session, const WidgetReport& report,
                           const std::string& page, const std::string& path) {
  session.ClickFromBottomRight(page, 55, 38);
  const std::string chooser = session.WaitWindow("Select File");
  if (chooser.empty() || !report.FocusOn(chooser, "fileNameEdit")) return false;
  const size_t typed = report.Lines().size();
  // Return only once the field shows the whole path: under load a key may
  // still be on its way, and a part of the path names no file. The
  // chooser's completer, its list up while keys came in, may take one of
  // them and put its own choice in the field: the path is typed again over it.
  bool shown = false;
  for (int attempt = 0; attempt < 3 && !shown; ++attempt) {
    const size_t from = report.Lines().size();
    if (attempt > 0) session.Keys(chooser, "ctrl+a");
    session.Type(chooser, path);
    shown = report.WaitReported("text", "fileNameEdit", path, from);
  }
  if (!shown) {
    fprintf(stderr, "the chooser never showed %s\n%s", path.c_str(), report.Since(typed).c_str());
    return false;
  }
  session.Keys(chooser, "Return");
  if (session.WindowGone(chooser, 20000)) return true;
  fprintf(stderr, "the chooser stayed open\n%s", report.Since(typed).c_str());
  return false;
}

// The part of window where line says a widget sits, as a PNG at path.
inline bool CutOut(const DesktopSession& session, const std::string& window,
                   const ReportLine& line, const std::string& path) {
  Capture("xwd -silent -display " + session.Display() + " -id " + window +
          " | convert xwd:- -crop " + std::to_string(line.width) + "x" +
          std::to_string(line.height) + "+" + std::to_string(line.x) + "+" +
          std::to_string(line.y) + " +repage png:" + path);
  return FileMode(path) != 01000;
}

// The cut of a widget compared with the reference of that name: at most
// 2 % of its pixels may differ.
inline std::string CompareCut(const DesktopSession& session, const std::string& window,
                              const ReportLine& line, const std::string& name) {
  Capture("mkdir -p screens");
  const std::string shot = "screens/" + name + ".png";
  return ShotMatchingInTime(std::chrono::milliseconds(300), [&]() -> std::string {
    if (!CutOut(session, window, line, shot)) return kNoScreenshot;
    return CompareWithReference(shot, name, line.width * line.height / 50);
  });
}

#endif
