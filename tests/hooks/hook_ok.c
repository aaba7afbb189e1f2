/* A frame hook that behaves: Configure reads "-y N" (the luma every picture
 * gets) and "-tag T" (a name for its context), Process fills the first plane
 * and Release frees the context. Everything it sees is recorded for the
 * tests, which read it through the HookOk* exports. */
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define EXPORT __attribute__((visibility("default")))

typedef struct {
  uint8_t* data[4];
  int linesize[4];
} HookPicture;

typedef struct {
  int luma; /* -1: leave the picture alone */
  char tag[32];
} Context;

static int configures, processes, releases;
static char lastArgv[4096];
static char trace[4096];
static int lastFormat = -1, lastWidth, lastHeight;
static int64_t lastPts = -1;

static void Append(char* buffer, size_t size, const char* text) {
  const size_t used = strlen(buffer);
  if (used + 1 < size) snprintf(buffer + used, size - used, "%s", text);
}

EXPORT int Configure(void** context, int argc, char** argv, int highIndex) {
  (void)highIndex;
  Context* c = calloc(1, sizeof *c);
  if (!c) return 1;
  c->luma = -1;
  lastArgv[0] = 0;
  for (int i = 0; i < argc; ++i) {
    if (i) Append(lastArgv, sizeof lastArgv, "\n");
    Append(lastArgv, sizeof lastArgv, argv[i]);
    if (i + 1 < argc && strcmp(argv[i], "-y") == 0) c->luma = atoi(argv[i + 1]);
    if (i + 1 < argc && strcmp(argv[i], "-tag") == 0) snprintf(c->tag, sizeof c->tag, "%s", argv[i + 1]);
  }
  ++configures;
  *context = c;
  return 0;
}

EXPORT void Process(void* context, HookPicture* picture, int pixelFormat, int width, int height, int64_t pts) {
  Context* c = context;
  ++processes;
  lastFormat = pixelFormat;
  lastWidth = width;
  lastHeight = height;
  lastPts = pts;
  if (!c) return;
  Append(trace, sizeof trace, "P:");
  Append(trace, sizeof trace, c->tag);
  Append(trace, sizeof trace, ";");
  if (c->luma >= 0)
    for (int y = 0; y < height; ++y) memset(picture->data[0] + (ptrdiff_t)y * picture->linesize[0], c->luma, (size_t)width);
}

EXPORT void Release(void* context) {
  Context* c = context;
  ++releases;
  Append(trace, sizeof trace, "R:");
  Append(trace, sizeof trace, c ? c->tag : "");
  Append(trace, sizeof trace, ";");
  free(c);
}

/* ---- what the tests read ---- */

EXPORT void HookOkReset(void) {
  configures = processes = releases = 0;
  lastArgv[0] = trace[0] = 0;
  lastFormat = -1;
  lastWidth = lastHeight = 0;
  lastPts = -1;
}
EXPORT int HookOkConfigures(void) { return configures; }
EXPORT int HookOkProcesses(void) { return processes; }
EXPORT int HookOkReleases(void) { return releases; }
/* The words of the last Configure, one a line. */
EXPORT const char* HookOkLastArgv(void) { return lastArgv; }
/* "P:tag;" for each Process with a context, "R:tag;" for each Release. */
EXPORT const char* HookOkTrace(void) { return trace; }
EXPORT int HookOkLastFormat(void) { return lastFormat; }
EXPORT int HookOkLastWidth(void) { return lastWidth; }
EXPORT int HookOkLastHeight(void) { return lastHeight; }
EXPORT int64_t HookOkLastPts(void) { return lastPts; }
