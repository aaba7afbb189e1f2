#include "FFBaseComponent.h"

#include "FFLoad.h"
#include "UnicodeProtocol.h"

namespace {
// The components open files through avformat; names the narrow encoding
// cannot hold go through the engine's own I/O once avformat is there.
const int UnicodeRouteStep = AddPostLoadStep(libAvformat, [] { RegisterUnicodeProtocol(); });
}  // namespace
