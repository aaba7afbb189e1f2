// Leaks the leak checker reports in libraries that are not ours, linked into
// every test executable. Each entry says why it is not a fault of this
// program.
extern "C" const char* __lsan_default_suppressions() {
  // OpenSSL keeps per-thread error queues and its provider tables until the
  // process ends; Qt's TLS backend loads it for the https tests.
  // libvorbisenc keeps a block of its own set-up for more than two channels
  // past vorbis_info_clear; the bare library does so too.
  return "leak:libcrypto.so\n"
         "leak:vorbis_encode_setup_init\n";
}
