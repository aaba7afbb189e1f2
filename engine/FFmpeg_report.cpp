// The progress report and the video statistics file.
#include "FFmpeg_run.h"

void TTranscodeRun::PrintReport(bool, int) {}

void TTranscodeRun::WriteVideoStats(TOutputStream&, int) {}
