// The chosen target and preset as the engine's output description of one
// task: codec names, rates, sizes, option text, and a unique output name.
#pragma once

#include "FFEncode.h"

#include <QSet>
#include <QString>

#include <cstdint>

class TFFDecoder;

// The output names given to the tasks of one batch, so that two inputs with
// the same name part do not get the same output file. One per batch: the
// next batch starts with a new one and so forgets these names.
//
// The folder is looked at when the batch is built, and the engine creates
// (and overwrites) the file later: a file another program makes in between
// under the same name is lost. Accepted, as the folder is the user's.
class TBatchNamer {
 public:
  // `name` made unique against the folder's entries and the names given
  // before (MakeUniqueFileName's numbering); the result is then taken.
  QString UniqueName(const QString& name, const QString& folder);

 private:
  QSet<QString> FGiven;
};

// The extension (with its dot) of the chosen class and format; "" for
// values out of range.
QString GetOutputExtension();

// The record for an input file of that name whose first audio stream has
// that bit rate (-1: none or unknown), for the chosen class, format and
// preset of GlobalVars: FileName is OutputFileDir with the input's name part
// under the format's extension, made unique by `namer`. Only WMA preset 4
// takes the bit rate, and only from 24000 up (less than wmav2 accepts leaves
// the encoder's default).
void MakeOutputOptionsFor(const QString& inputFileName, std::int64_t firstAudioBitRate, TOutputOptions& out,
                          TBatchNamer& namer);
// The same for the file open in the probe decoder (left open).
void MakeOutputOptions(TFFDecoder& decoder, TOutputOptions& out, TBatchNamer& namer);
