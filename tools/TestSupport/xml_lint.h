// XML well-formedness as libxml2's own checker sees it: the text is written
// to a file of its own and "xmllint --noout" must accept it.
#ifndef OSTREL_TEST_XML_LINT_H
#define OSTREL_TEST_XML_LINT_H

#include <cstdlib>
#include <fstream>
#include <string>

#include "temp_dir.h"

inline constexpr const char* kXmllintPath = "/usr/bin/xmllint";

inline bool XmlWellFormed(const std::string& document) {
  TempDir dir;
  const std::string path = dir.File("document.xml");
  std::ofstream(path, std::ios::binary) << document;
  return std::system((std::string(kXmllintPath) + " --noout " + path + " 2>/dev/null").c_str()) ==
         0;
}

#endif
