/* A hook library without Configure: usable only without arguments, and then
 * Process gets a null context. */
#include <stdint.h>

#define EXPORT __attribute__((visibility("default")))

static int processes, nullContexts;

EXPORT void Process(void* context, void* picture, int pixelFormat, int width, int height, int64_t pts) {
  (void)picture;
  (void)pixelFormat;
  (void)width;
  (void)height;
  (void)pts;
  ++processes;
  if (!context) ++nullContexts;
}

EXPORT void HookNoConfigureReset(void) { processes = nullContexts = 0; }
EXPORT int HookNoConfigureProcesses(void) { return processes; }
EXPORT int HookNoConfigureNullContexts(void) { return nullContexts; }
