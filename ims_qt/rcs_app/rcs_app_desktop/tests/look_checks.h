// What a person must never see in a window of the program, read from the
// "look" lines of its widget report (what each label, button, tab, field
// and list box showed, with its window's title, its icon, how much of it
// could be seen and the size it needs): no text that is a placeholder, no
// button or tab whose picture is not a drawing of the program's icon
// theme, no widget cut off by its parents or the screen, and none given
// less room than its text or picture needs. Each check answers its fault
// in one line, "" for none; a further check is one more function in
// LookChecks().
#ifndef OSTREL_LOOK_CHECKS_H
#define OSTREL_LOOK_CHECKS_H

#include <dirent.h>

#include <cctype>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "widget_report.h"

struct LookSize {
  int width = 0, height = 0;
};

struct LookLine {
  int x = 0, y = 0, width = 0, height = 0;  // in its window
  std::string widget, window, kind, icon, text;
  LookSize seen, needed;
};

// "<width>x<height>".
inline LookSize LookSizeOf(const std::string& text) {
  LookSize size;
  if (sscanf(text.c_str(), "%dx%d", &size.width, &size.height) != 2) return {};
  return size;
}

// The look lines after the first `after` lines of the report.
inline std::vector<LookLine> LookLines(const WidgetReport& report, size_t after = 0) {
  std::vector<LookLine> looks;
  const std::vector<ReportLine> lines = report.Lines();
  for (size_t i = after; i < lines.size(); ++i) {
    const ReportLine& line = lines[i];
    if (line.what != "look") continue;
    std::vector<std::string> fields;
    size_t from = 0;
    for (int field = 0; field < 5; ++field) {
      const size_t tab = line.text.find('\t', from);
      if (tab == std::string::npos) break;
      fields.push_back(line.text.substr(from, tab - from));
      from = tab + 1;
    }
    if (fields.size() != 5) continue;
    looks.push_back({line.x, line.y, line.width, line.height, line.name, fields[0], fields[1],
                     fields[2], line.text.substr(from), LookSizeOf(fields[3]),
                     LookSizeOf(fields[4])});
  }
  return looks;
}

// The last look the report gave of the widget of that name in the window
// titled window; an empty one (width 0) when it was never painted.
inline LookLine LastLook(const WidgetReport& report, const std::string& window,
                         const std::string& name) {
  LookLine last;
  for (const LookLine& line : LookLines(report))
    if (line.window == window && line.widget == name) last = line;
  return last;
}

// Where the report last placed each named widget of the window titled
// window, a line each: "name x y width height". A widget moved or resized
// in its window is painted again and reported anew, so two of these taken
// apart tell whether anything moved.
inline std::string PlacesOf(const WidgetReport& report, const std::string& window,
                            const std::vector<std::string>& names) {
  std::string places;
  for (const std::string& name : names) {
    const LookLine line = LastLook(report, window, name);
    places += name + " " + std::to_string(line.x) + " " + std::to_string(line.y) + " " +
              std::to_string(line.width) + " " + std::to_string(line.height) + "\n";
  }
  return places;
}

// The same once every named widget has been painted (20 s at most: what
// is still missing then reads "0 0 0 0").
inline std::string PaintedPlaces(const WidgetReport& report, const std::string& window,
                                 const std::vector<std::string>& names) {
  WaitReport(
      [&] {
        for (const std::string& name : names)
          if (LastLook(report, window, name).width == 0) return false;
        return true;
      },
      std::chrono::seconds(20));
  return PlacesOf(report, window, names);
}

// The dial pad's field, Call and End, and the corner keys.
inline const std::vector<std::string>& DialPadParts() {
  static const std::vector<std::string> parts = {"lineEdit_dialpad", "pushButton_dialpadCall",
                                                 "pushButton_dialpadEnd", "pushButton_dialpad1",
                                                 "pushButton_dialpadBackspace"};
  return parts;
}

// The drawings of the program's icon theme, by name.
inline const std::set<std::string>& ThemeDrawings() {
  static const std::set<std::string> names = [] {
    std::set<std::string> found;
    if (DIR* dir = opendir(OSTREL_ICON_THEME)) {
      while (dirent* entry = readdir(dir)) {
        const std::string file = entry->d_name;
        if (file.size() > 4 && file.compare(file.size() - 4, 4, ".svg") == 0)
          found.insert(file.substr(0, file.size() - 4));
      }
      closedir(dir);
    }
    return found;
  }();
  return names;
}

inline std::string Where(const LookLine& line) {
  return "\"" + line.window + "\" " + line.kind + " " + line.widget;
}

inline std::string Lowered(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Texts a finished program never shows, in any case: a missing name or
// address in brackets, an example domain, a version that names no version.
inline std::string PlaceholderText(const LookLine& line) {
  for (const char* placeholder : {"[no name]", "[no uri]", ".example", "version: ostrel"}) {
    for (const std::string& shown : {line.text, line.window}) {
      if (Lowered(shown).find(placeholder) != std::string::npos)
        return Where(line) + " shows \"" + shown + "\"";
    }
  }
  return "";
}

// A tab or a button that shows no text says what it does by its picture
// alone: that must be one of the program's drawings (a letter on a square,
// a raster of fixed size or no picture at all is not). One with a text
// says it in words.
inline std::string IconThatIsNoDrawing(const LookLine& line) {
  const bool pressed = line.kind == "QTabBar" || line.kind == "QPushButton" ||
                       line.kind == "QToolButton";
  if (!pressed || !line.text.empty() || line.icon == "arrow" || ThemeDrawings().count(line.icon) > 0)
    return "";
  return Where(line) + " has the picture \"" + line.icon + "\", no drawing of the icon theme";
}

inline std::string SizeText(int width, int height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

// A widget that its parents (or the screen) cut: part of it cannot be
// seen, whatever the window's size, as "Yesterda" once could not.
inline std::string ClippedByItsParents(const LookLine& line) {
  if (line.seen.width >= line.width && line.seen.height >= line.height) return "";
  return Where(line) + " \"" + line.text + "\" shows " +
         SizeText(line.seen.width, line.seen.height) + " of its " +
         SizeText(line.width, line.height);
}

// A widget given less room than what it holds needs: its text or picture
// is cut inside it.
inline std::string RoomShortOfItsText(const LookLine& line) {
  if (line.width >= line.needed.width && line.height >= line.needed.height) return "";
  return Where(line) + " \"" + line.text + "\" is " + SizeText(line.width, line.height) +
         " and needs " + SizeText(line.needed.width, line.needed.height);
}

using LookCheck = std::string (*)(const LookLine&);
inline std::vector<LookCheck> LookChecks() {
  return {PlaceholderText, IconThatIsNoDrawing, ClippedByItsParents, RoomShortOfItsText};
}

// Every fault the checks find in what the report holds after `after`.
inline std::vector<std::string> LookFaults(const WidgetReport& report, size_t after = 0) {
  std::set<std::string> faults;  // a window's title is on each of its lines: once
  for (const LookLine& line : LookLines(report, after)) {
    for (LookCheck check : LookChecks()) {
      const std::string fault = check(line);
      if (!fault.empty()) faults.insert(fault);
    }
  }
  return {faults.begin(), faults.end()};
}

// The same, one fault a line: "" when a person would see nothing amiss.
inline std::string LookFaultText(const WidgetReport& report, size_t after = 0) {
  std::string text;
  for (const std::string& fault : LookFaults(report, after)) text += fault + "\n";
  return text;
}

#endif
