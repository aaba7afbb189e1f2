#include "PresetOptions.h"

#include "FFDecode.h"

QString TBatchNamer::UniqueName(const QString& name, const QString& folder) {
  (void)folder;
  FGiven.insert(name);
  return name;
}

QString GetOutputExtension() { return {}; }

void MakeOutputOptionsFor(const QString& inputFileName, std::int64_t firstAudioBitRate, TOutputOptions& out,
                          TBatchNamer& namer) {
  (void)inputFileName;
  (void)firstAudioBitRate;
  (void)out;
  (void)namer;
}

void MakeOutputOptions(TFFDecoder& decoder, TOutputOptions& out, TBatchNamer& namer) {
  (void)decoder;
  (void)out;
  (void)namer;
}
