// The video site's pages: the title, the information record's address, the
// stream links by format number, and the link and clipboard texts around
// them. Pages are matched as Latin-1, which maps each byte to one character
// and back, so no byte of the page is changed by looking at it.
#include "UtilFuncs.h"

#include "YouTubeHQ.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

#include <limits>
#include <optional>

#include <sys/stat.h>

namespace {

QString& DomainStore() {
  static QString domain = QStringLiteral("youtube.com");
  return domain;
}

// The first whole match, as the page's own bytes; "" without one. "." also
// matches line breaks, matching is case-sensitive.
QByteArray FirstMatch(const QByteArray& text, const QString& pattern) {
  const QRegularExpression expression(pattern, QRegularExpression::DotMatchesEverythingOption);
  const QRegularExpressionMatch match = expression.match(QString::fromLatin1(text));
  return match.hasMatch() ? match.captured(0).toLatin1() : QByteArray();
}

// Removes the first occurrence, when there is one.
void RemoveFirst(QByteArray& text, const QByteArray& what) {
  const qsizetype at = text.indexOf(what);
  if (at >= 0) text.remove(at, what.size());
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

struct TEntityName {
  const char* Name;  // after the '&', with its ';'
  char Character;
};
constexpr TEntityName EntityNames[] = {
    {"amp;", '&'}, {"lt;", '<'}, {"gt;", '>'}, {"nbsp;", ' '}, {"quot;", '"'},
};

// The slot of the information record's format numbers: -1 the default
// quality, 0 to 7 a quality index, nullopt none of ours.
std::optional<int> SlotOfFormat(std::int64_t formatNumber) {
  if (formatNumber == DefaultQualityFormatNumber) return -1;
  for (int quality = 0; quality < QualityCount; ++quality)
    if (QualityRows()[static_cast<size_t>(quality)].FormatNumber == formatNumber) return quality;
  return std::nullopt;
}

// A link's bytes as URL text: bytes outside printable ASCII are
// percent-encoded, so the request carries the record's bytes as they were.
QString LinkText(const QByteArray& bytes) {
  QString text;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte > 0x20 && byte < 0x7F)
      text += QLatin1Char(c);
    else
      text += QStringLiteral("%%1").arg(byte, 2, 16, QLatin1Char('0')).toUpper();
  }
  return text;
}

}  // namespace

const QString& VideoSiteDomain() { return DomainStore(); }

QString SetVideoSiteDomain(const QString& domain) {
  QString previous = DomainStore();
  // The link test compares with the lower-cased link.
  DomainStore() = domain.toLower();
  return previous;
}

bool IsYouTubeLink(const QString& text) {
  QString lower = text;
  for (QChar& c : lower)
    if (c >= u'A' && c <= u'Z') c = QChar(c.unicode() + 0x20);
  return lower.contains(QStringLiteral("http")) && lower.contains(VideoSiteDomain());
}

QByteArray ExtractPageTitle(const QByteArray& page) {
  QByteArray title = FirstMatch(page, QStringLiteral("<meta name=\"title\" content=\"([^<]+)\">"));
  // The whole match, not the group: with the greedy repetition the title
  // runs to the last `">` before the next '<', and only the first `">` goes.
  RemoveFirst(title, QByteArrayLiteral("<meta name=\"title\" content=\""));
  RemoveFirst(title, QByteArrayLiteral("\">"));
  return title;
}

QByteArray DecodeHtmlEntities(const QByteArray& text) {
  const qsizetype nul = text.indexOf('\0');
  const QByteArray input = nul >= 0 ? text.left(nul) : text;
  QByteArray result;
  qsizetype i = 0;
  while (i < input.size()) {
    const char c = input[i];
    if (c != '&') {
      result += c;
      ++i;
      continue;
    }
    const QByteArray rest = input.mid(i + 1);
    const TEntityName* named = nullptr;
    for (const TEntityName& entity : EntityNames)
      if (rest.startsWith(entity.Name)) named = &entity;
    if (named != nullptr) {
      result += named->Character;
      i += 1 + qsizetype(qstrlen(named->Name));
    } else if (rest.startsWith('#')) {
      const qsizetype semicolon = input.indexOf(';', i + 2);
      const qsizetype end = semicolon >= 0 ? semicolon : input.size();
      const std::int64_t value = ReadPascalInt(input.mid(i + 2, end - (i + 2)));
      result += char(static_cast<std::uint64_t>(value) & 0xFF);
      if (semicolon < 0) break;
      i = semicolon + 1;
    } else if (!rest.isEmpty() && QByteArrayView("aglnq").contains(rest[0])) {
      // The two characters take one in the result; which one is ours to say.
      result += '&';
      i += 2;
    } else {
      // An unsupported reference (&raquo;, &AMP;, AT&T) cuts the text.
      break;
    }
  }
  return result;
}

QString MakeVideoInfoUrl(const QByteArray& page) {
  // The run goes after the '?' as found, blanks, control characters and
  // bytes above 0x7F escaped; nothing after the '?' can change the host.
  const QByteArray idRun =
      FirstMatch(page, QStringLiteral("video_id=(.*?)&")).toPercentEncoding(QByteArrayLiteral("!$&'()*+,;=:@/?%"));
  const QUrl url(QStringLiteral("http://") + VideoSiteDomain() + QStringLiteral("/get_video_info?") +
                     QString::fromLatin1(idRun),
                 QUrl::TolerantMode);
  if (!url.isValid() || url.host().isEmpty() || url.path() != u"/get_video_info") return {};
  return url.toString(QUrl::FullyEncoded);
}

QList<QByteArray> SplitByText(const QByteArray& text, const QByteArray& delimiter) {
  QList<QByteArray> items;
  if (delimiter.isEmpty()) return {text};
  QByteArray item;
  qsizetype position = 0;
  while (position < text.size()) {
    if (text.mid(position, delimiter.size()) == delimiter) {
      items << item;
      item.clear();
      position += delimiter.size();
    } else {
      item += text[position];
      ++position;
    }
  }
  if (!item.isEmpty()) items << item;
  return items;
}

QByteArray HttpDecode(const QByteArray& text) {
  QByteArray plus = text;
  plus.replace('+', ' ');
  QByteArray result;
  for (qsizetype i = 0; i < plus.size(); ++i) {
    if (plus[i] != '%') {
      result += plus[i];
      continue;
    }
    // Fewer than two characters left: the '%' and what there is go.
    if (i + 2 >= plus.size()) break;
    const int high = HexDigit(plus[i + 1]);
    const int low = HexDigit(plus[i + 2]);
    const int value = high < 0 || low < 0 ? 0 : high * 16 + low;
    if (value != 0) result += char(value);
    i += 2;
  }
  return result;
}

std::int64_t ReadPascalInt(const QByteArray& text, bool* consumedAll) {
  qsizetype i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int base = 10;
  if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
    base = 16;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  // Saturating: a number too long for 64 bits must not be undefined.
  constexpr std::uint64_t limit = std::uint64_t(std::numeric_limits<std::int64_t>::max());
  std::uint64_t magnitude = 0;
  int digits = 0;
  for (; i < text.size(); ++i) {
    const int digit = HexDigit(text[i]);
    if (digit < 0 || digit >= base) break;
    ++digits;
    magnitude = magnitude > (limit - digit) / base ? limit : magnitude * base + digit;
  }
  if (consumedAll != nullptr) *consumedAll = digits > 0 && i == text.size();
  const auto value = static_cast<std::int64_t>(magnitude);
  return negative ? -value : value;
}

void ParseVideoInfoRecord(const QByteArray& record, TVideoStreamLinks& links) {
  static const QByteArray mapKey = QByteArrayLiteral("url_encoded_fmt_stream_map");
  for (const QByteArray& part : SplitByText(record, "&")) {
    if (!part.startsWith(mapKey)) continue;
    // The key and the one character after it ('=').
    for (const QByteArray& entry : SplitByText(HttpDecode(part.mid(mapKey.size() + 1)), ",")) {
      // "url=" and, after the link, the format number; an entry without a
      // number after its first "&itag=" is skipped.
      const QList<QByteArray> pieces = SplitByText(entry.mid(4), "&itag=");
      if (pieces.size() < 2) continue;
      bool whole = false;
      const std::int64_t formatNumber = ReadPascalInt(pieces[1], &whole);
      if (!whole || formatNumber < std::numeric_limits<std::int32_t>::min() ||
          formatNumber > std::numeric_limits<std::int32_t>::max())
        continue;
      const std::optional<int> slot = SlotOfFormat(formatNumber);
      if (!slot) continue;
      const QString link = LinkText(HttpDecode(pieces[0]));
      if (*slot < 0)
        links.DefaultStream = link;
      else
        links.QualityStreams[static_cast<size_t>(*slot)] = link;
    }
  }
}

QStringList ExtractClipboardItems(const QString& text) {
  QStringList items;
  // A NUL ends the text, as it ends the system's clipboard text.
  const qsizetype nul = text.indexOf(QChar(0));
  const QString input = nul >= 0 ? text.left(nul) : text;
  auto isBreak = [](QChar c) { return c == u'\r' || c == u'\n'; };
  qsizetype i = 0;
  while (i < input.size()) {
    while (i < input.size() && isBreak(input[i])) ++i;
    const qsizetype head = i;
    while (i < input.size() && !isBreak(input[i])) {
      const QChar c = input[i];
      if (c == u'"' || c == u'\'') {
        const qsizetype pair = input.indexOf(c, i + 1);
        // A quoted stretch may hold line breaks; a lone quote is a character.
        if (pair >= 0) {
          i = pair + 1;
          continue;
        }
      }
      ++i;
    }
    if (i > head) items << input.mid(head, i - head);
  }
  return items;
}

TNewFileResult WriteNewFile(const QString& path, const QByteArray& body) {
  QFile file(path);
  // NewOnly is O_EXCL: it neither follows a link, dangling or not, nor
  // opens what is there.
  if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
    struct stat entry {};
    return ::lstat(QFile::encodeName(path).constData(), &entry) == 0 ? TNewFileResult::Exists
                                                                      : TNewFileResult::Failed;
  }
  bool whole = file.write(body) == body.size() && file.flush();
  file.close();
  whole = whole && file.error() == QFileDevice::NoError;
  if (whole) return TNewFileResult::Written;
  file.remove();
  return TNewFileResult::Failed;
}

std::optional<QString> SaveNewFile(const QString& name, const QString& folder, const QByteArray& body,
                                   const TNewFileWriter& write) {
  const QString base = WithTrailingBackslash(folder);
  const QString clean = SanitizeFileName(name);
  for (int tries = 0; tries < SaveNameTries; ++tries) {
    const QString unique = MakeUniqueFileName(clean, base);
    if (unique.isEmpty() || unique.contains(u'/') || unique == u"." || unique == u"..") return std::nullopt;
    const QString path = base + unique;
    // The title must not lead anywhere but into the download folder.
    if (QFileInfo(QDir::cleanPath(path)).path() != QDir::cleanPath(base)) return std::nullopt;
    switch (write(path, body)) {
      case TNewFileResult::Written:
        return path;
      case TNewFileResult::Exists:
        // Taken since the name was chosen: choose again.
        continue;
      case TNewFileResult::Failed:
        return std::nullopt;
    }
  }
  return std::nullopt;
}
