#include "UnicodeProtocol.h"

std::string FileNameToURL(const std::string& fileName) { return fileName; }
std::string URLToFileName(const std::string& url) { return url; }
void RegisterUnicodeProtocol() {}
