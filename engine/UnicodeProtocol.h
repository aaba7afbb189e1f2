// File names on their way to libavformat: local files become "file:" URLs
// (so a name can never select another protocol), and names the narrow
// encoding cannot hold take the engine's own "unicode" URL form, opened
// through an AVIOContext of ours.
#pragma once

#include <string>

// The name to hand to the library.
std::string FileNameToURL(const std::string& fileName);
// The file name behind a name the library holds.
std::string URLToFileName(const std::string& url);
// Turns the routing of "unicode" URLs on; calling it again does nothing.
void RegisterUnicodeProtocol();
