/* A hook library whose Configure always fails. */
#include <stdint.h>

#define EXPORT __attribute__((visibility("default")))

static int releases;

/* Returns 1 without touching context, which makes every configuration of this hook fail. */
EXPORT int Configure(void** context, int argc, char** argv, int highIndex) {
  (void)context;
  (void)argc;
  (void)argv;
  (void)highIndex;
  return 1;
}

EXPORT void Process(void* context, void* picture, int pixelFormat, int width, int height, int64_t pts) {
  (void)context;
  (void)picture;
  (void)pixelFormat;
  (void)width;
  (void)height;
  (void)pts;
}

EXPORT void Release(void* context) {
  (void)context;
  /* Each Release is counted, so a test can see whether the host still releases a hook whose
     Configure failed. */
  ++releases;
}

EXPORT int HookBadConfigReleases(void) { return releases; }
