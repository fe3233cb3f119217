#include "lists/listed_names.h"

const char* ListedNameToOpen(HostDirectory directory, const std::string& name,
                             std::string* converted) {
  const char separator = kHostDirectorySuffix[0];
  if (separator == '\\' || name.find('\\') == std::string::npos) return name.c_str();
  HostFile file = HostOpenFile(directory, name.c_str());
  if (file != kNoFile) {
    HostCloseFile(file);
    return name.c_str();
  }
  *converted = name;
  for (char& c : *converted) {
    if (c == '\\') c = separator;
  }
  return converted->c_str();
}
