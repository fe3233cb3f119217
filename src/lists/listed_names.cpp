#include "lists/listed_names.h"

const char* ListedNameToOpen(HostDirectory directory, const std::string& name,
                             std::string* converted) {
  const char separator = kHostDirectorySuffix[0];
  if (separator == '\\' || name.find('\\') == std::string::npos) return name.c_str();
  // Only a name that reaches nothing as written is read the other way: one
  // that names a directory, or a file that cannot be read, is that entry's,
  // and another file must not be checked under its name.
  HostFile file = HostOpenFile(directory, name.c_str());
  if (file != kNoFile || !HostErrorIsNoFile(HostLastFileError())) {
    HostCloseFile(file);
    return name.c_str();
  }
  *converted = name;
  for (char& c : *converted) {
    if (c == '\\') c = separator;
  }
  return converted->c_str();
}
