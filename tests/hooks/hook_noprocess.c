/* A hook library without Process: it must be refused. */
#define EXPORT __attribute__((visibility("default")))

EXPORT int Configure(void** context, int argc, char** argv, int highIndex) {
  (void)argc;
  (void)argv;
  (void)highIndex;
  *context = 0;
  return 0;
}

EXPORT void Release(void* context) { (void)context; }
