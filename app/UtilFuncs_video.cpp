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

#include <algorithm>
#include <array>
#include <cstring>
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
  QByteArrayView Name;  // after the '&', with its ';'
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
  static constexpr char Hex[] = "0123456789ABCDEF";
  QString text;
  text.reserve(bytes.size());
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte > 0x20 && byte < 0x7F) {
      text += QLatin1Char(c);
    } else {
      text += QLatin1Char('%');
      text += QLatin1Char(Hex[byte >> 4]);
      text += QLatin1Char(Hex[byte & 0xF]);
    }
  }
  return text;
}

// The items of SplitByText, handed out one at a time as views of the text,
// so a record of many parts needs no list of them. The walk ends an item
// where the delimiter begins first from the item's start, which is the next
// occurrence. The delimiter is not empty.
template <typename TVisit>
void ForEachItem(QByteArrayView text, QByteArrayView delimiter, TVisit visit) {
  qsizetype position = 0;
  while (position < text.size()) {
    qsizetype found = -1;
    if (delimiter.size() == 1) {
      // The common case without a call per item into the general search,
      // and an empty item (a run of delimiters) without a search at all.
      if (text[position] == delimiter.front()) {
        found = position;
      } else {
        const auto* at = static_cast<const char*>(
            std::memchr(text.data() + position, delimiter.front(), size_t(text.size() - position)));
        if (at != nullptr) found = at - text.data();
      }
    } else {
      found = text.indexOf(delimiter, position);
    }
    if (found < 0) break;
    visit(text.sliced(position, found - position));
    position = found + delimiter.size();
  }
  if (position < text.size()) visit(text.sliced(position));
}

constexpr QByteArrayView StreamMapKey = "url_encoded_fmt_stream_map";

// One stream-map part of the information record: its value (after the key
// and the one character after it) URL-decoded is a list of entries, "url="
// and a link, then "&itag=" and the format number.
void ReadStreamMap(QByteArrayView part, TVideoStreamLinks& links) {
  const QByteArray map = HttpDecode(part.sliced(std::min(part.size(), StreamMapKey.size() + 1)));
  // A later entry of a format number replaces the earlier link, so only
  // the last link of each slot is decoded, once the map is read.
  std::array<std::optional<QByteArrayView>, QualityCount + 1> lastLinks;  // [0] the default stream
  ForEachItem(map, ",", [&](QByteArrayView entry) {
    // Everything before the first "&itag=" is the link; an entry without a
    // number after it is skipped.
    QByteArrayView pieces[2];
    int pieceCount = 0;
    ForEachItem(entry.sliced(std::min<qsizetype>(entry.size(), 4)), "&itag=", [&](QByteArrayView piece) {
      if (pieceCount < 2) pieces[pieceCount] = piece;
      ++pieceCount;
    });
    if (pieceCount < 2) return;
    bool whole = false;
    const std::int64_t formatNumber = ReadPascalInt(pieces[1], &whole);
    if (!whole || formatNumber < std::numeric_limits<std::int32_t>::min() ||
        formatNumber > std::numeric_limits<std::int32_t>::max())
      return;
    if (const std::optional<int> slot = SlotOfFormat(formatNumber))
      lastLinks[static_cast<size_t>(*slot + 1)] = pieces[0];
  });
  for (size_t slot = 0; slot < lastLinks.size(); ++slot) {
    if (!lastLinks[slot]) continue;
    const QString link = LinkText(HttpDecode(*lastLinks[slot]));
    if (slot == 0)
      links.DefaultStream = link;
    else
      links.QualityStreams[slot - 1] = link;
  }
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
  // One pass over the text into one buffer, never a copy of the rest: a
  // page of references must cost its length, not its length squared. Every
  // reference is at least two characters and gives one, so the result never
  // outgrows the input.
  const char* p = text.constData();
  const char* const end = p + qstrnlen(p, size_t(text.size()));  // a NUL ends the text
  QByteArray result(end - p, Qt::Uninitialized);
  char* out = result.data();
  while (p < end) {
    const auto* amp = static_cast<const char*>(std::memchr(p, '&', size_t(end - p)));
    const char* const stop = amp != nullptr ? amp : end;
    out = std::copy(p, stop, out);
    if (amp == nullptr) break;
    const char* const rest = amp + 1;
    const qsizetype left = end - rest;
    if (left == 0) break;  // '&' followed by nothing ends the text
    const TEntityName* named = nullptr;
    for (const TEntityName& entity : EntityNames)
      if (*rest == entity.Name.front() && left >= entity.Name.size() &&
          std::memcmp(rest, entity.Name.data(), size_t(entity.Name.size())) == 0)
        named = &entity;
    if (named != nullptr) {
      *out++ = named->Character;
      p = rest + named->Name.size();
    } else if (*rest == '#') {
      const char* const number = rest + 1;
      const auto* semicolon = static_cast<const char*>(std::memchr(number, ';', size_t(end - number)));
      const char* const numberEnd = semicolon != nullptr ? semicolon : end;
      const std::int64_t value = ReadPascalInt(QByteArrayView(number, numberEnd - number));
      *out++ = char(static_cast<std::uint64_t>(value) & 0xFF);
      if (semicolon == nullptr) break;
      p = semicolon + 1;
    } else if (std::memchr("aglnq", *rest, 5) != nullptr) {
      // The two characters take one in the result; which one is ours to say.
      *out++ = '&';
      p = rest + 1;
    } else {
      // An unsupported reference (&raquo;, &AMP;, AT&T) cuts the text.
      break;
    }
  }
  result.truncate(out - result.constData());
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
  if (delimiter.isEmpty()) return {text};
  QList<QByteArray> items;
  ForEachItem(text, delimiter, [&](QByteArrayView item) { items << item.toByteArray(); });
  return items;
}

QByteArray HttpDecode(QByteArrayView text) {
  // Never longer than the text: one buffer, written as it is read.
  QByteArray result(text.size(), Qt::Uninitialized);
  char* out = result.data();
  const auto plusAsBlank = [](char c) { return c == '+' ? ' ' : c; };
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char c = plusAsBlank(text[i]);
    if (c != '%') {
      *out++ = c;
      continue;
    }
    // Fewer than two characters left: the '%' and what there is go.
    if (i + 2 >= text.size()) break;
    const int high = HexDigit(plusAsBlank(text[i + 1]));
    const int low = HexDigit(plusAsBlank(text[i + 2]));
    const int value = high < 0 || low < 0 ? 0 : high * 16 + low;
    if (value != 0) *out++ = char(value);
    i += 2;
  }
  result.truncate(out - result.constData());
  return result;
}

std::int64_t ReadPascalInt(QByteArrayView text, bool* consumedAll) {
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
  // The parts are walked, not listed: a record of 16 MiB of "&" would
  // otherwise be a list of millions of empty parts.
  ForEachItem(record, "&", [&links](QByteArrayView part) {
    if (part.size() >= StreamMapKey.size() && part.startsWith(StreamMapKey)) ReadStreamMap(part, links);
  });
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
