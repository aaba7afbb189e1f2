// A narrow encoding that cannot hold most of the world's characters, so tests
// can drive file names down the "unicode" URL route.
#pragma once

#include "UnicodeProtocol.h"

#include <QString>

#include <string>

class TLatin1Codec final : public TNarrowCodec {
 public:
  std::string ToNarrow(const std::string& name) const override {
    return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())).toLatin1().toStdString();
  }
  std::string FromNarrow(const std::string& narrow) const override {
    return QString::fromLatin1(narrow.data(), static_cast<qsizetype>(narrow.size())).toUtf8().toStdString();
  }
};

// Puts a codec in place for the scope's lifetime.
class TCodecScope {
 public:
  explicit TCodecScope(const TNarrowCodec& codec) { SetNarrowCodec(&codec); }
  ~TCodecScope() { SetNarrowCodec(nullptr); }
  TCodecScope(const TCodecScope&) = delete;
  TCodecScope& operator=(const TCodecScope&) = delete;
};
