/*
 * Reads and rewrites an INI file as a list of lines, each keeping its raw bytes and its line end,
 * so saving reproduces untouched lines byte for byte. The constructor reads the whole file, and
 * Parse splits it into lines that ParseLine sorts into section headers, keys and other text.
 * Lookups scan that list case-insensitively: the first matching section wins, and then the first
 * matching key within it. Writes change only the list in memory, and UpdateFile later writes it
 * back atomically through QSaveFile, refusing when the original could not be read.
 */
#include "IniFile.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

namespace {

// Taken off the front on reading and put back on saving when the file began with it.
const QByteArray Utf8Bom("\xEF\xBB\xBF");

bool IsBlank(QChar c) {
  // The profile API trims blanks and tabs; a stray CR of a mixed line end
  // goes too. Other Unicode spaces belong to the value.
  return c == u' ' || c == u'\t' || c == u'\r' || c == u'\v' || c == u'\f';
}

// Cuts only what IsBlank accepts, from both ends; an all-blank text gives an empty string.
QString TrimBlanks(const QString& text) {
  qsizetype first = 0;
  qsizetype last = text.size();
  while (first < last && IsBlank(text[first])) ++first;
  while (last > first && IsBlank(text[last - 1])) --last;
  return text.mid(first, last - first);
}

bool IsQuote(QChar c) { return c == u'"' || c == u'\''; }

// Both ends must carry the same kind of quote, so "a' is not wrapped, and a lone quote character
// is not either.
bool WrappedInQuotes(const QString& text) {
  return text.size() >= 2 && IsQuote(text.front()) && text.front() == text.back();
}

// Lines are decoded one by one: UTF-8 when the bytes are valid UTF-8, else
// Latin-1, so one line in an old code page does not spoil the others.
QString DecodeLine(const QByteArray& raw) {
  // Stateless, so each line is judged alone and no partial sequence carries over into the next
  // line.
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = utf8(raw);
  // Latin-1 maps every byte to a character, so this fallback cannot fail.
  if (utf8.hasError()) return QString::fromLatin1(raw);
  return text;
}

bool HasLineBreak(const QString& text) {
  // A NUL is refused along with CR and LF.
  return text.contains(u'\n') || text.contains(u'\r') || text.contains(QChar(0));
}

bool ValidName(const QString& name) {
  // Reading trims the blanks around names, so a name with blanks at either end could never be
  // found again.
  return !name.isEmpty() && !HasLineBreak(name) && TrimBlanks(name) == name;
}

// What goes after the '='. A value that reading would change (blanks at
// either end, or a pair of quotes around it) is wrapped in double quotes,
// which reading removes again.
QString EncodeValue(const QString& value) {
  if (value.isEmpty()) return value;
  const bool changedByRead =
      IsBlank(value.front()) || IsBlank(value.back()) || WrappedInQuotes(value);
  // Example: " a" is written as "" a"" (quotes around it); reading trims outside the quotes, then
  // strips them, and gives back " a".
  return changedByRead ? u'"' + value + u'"' : value;
}

int HexDigit(QChar c) {
  if (c >= u'0' && c <= u'9') return c.unicode() - u'0';
  if (c >= u'a' && c <= u'f') return c.unicode() - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c.unicode() - u'A' + 10;
  return -1;
}

}  // namespace

// Accepts an optional sign, then an optional $ or 0x prefix for hexadecimal, then digits only: a
// blank or any other character makes it nullopt.
std::optional<std::int32_t> ParseProfileInteger(const QString& text) {
  qsizetype i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
    negative = text[i] == u'-';
    ++i;
  }
  bool hex = false;
  if (i < text.size() && text[i] == u'$') {
    hex = true;
    ++i;
  } else if (i + 1 < text.size() && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
    hex = true;
    i += 2;
  }
  // A lone sign or prefix has no digits.
  if (i == text.size()) return std::nullopt;
  std::uint64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    const int digit = hex ? HexDigit(text[i]) : (text[i] >= u'0' && text[i] <= u'9' ? text[i].unicode() - u'0' : -1);
    if (digit < 0) return std::nullopt;
    magnitude = magnitude * (hex ? 16 : 10) + static_cast<unsigned>(digit);
    // Hexadecimal may use all 32 bits ($FFFFFFFF is -1); decimal must fit.
    if (magnitude > (hex ? 0xFFFFFFFFull : 0x80000000ull)) return std::nullopt;
  }
  if (hex) {
    const auto bits = static_cast<std::uint32_t>(magnitude);
    // Example: -$1 gives 0u - 1, which is 0xFFFFFFFF, and that wraps to -1; $80000000 gives the
    // smallest int32.
    return static_cast<std::int32_t>(negative ? 0u - bits : bits);
  }
  // The loop lets 2147483648 through so that -2147483648 parses; without a minus sign the largest
  // accepted value is 2147483647.
  if (!negative && magnitude > 0x7FFFFFFFull) return std::nullopt;
  return static_cast<std::int32_t>(negative ? -static_cast<std::int64_t>(magnitude)
                                            : static_cast<std::int64_t>(magnitude));
}

IniFile::IniFile(const QString& fileName) : FFileName(fileName) {
  // A dangling symlink counts as existing, so opening it fails and marks the file unreadable
  // instead of treating it as new.
  FExisted = QFileInfo::exists(fileName) || QFileInfo(fileName).isSymLink();
  if (!FExisted) return;
  QFile file(fileName);
  if (!file.open(QIODevice::ReadOnly)) {
    // UpdateFile refuses to save after this, so the unread contents are not overwritten.
    FUnreadable = true;
    FLastErrorReason = file.errorString();
    return;
  }
  const QByteArray data = file.readAll();
  if (file.error() != QFileDevice::NoError) {
    FUnreadable = true;
    FLastErrorReason = file.errorString();
    return;
  }
  Parse(data);
}

// Splits at each LF and moves a CR just before it into the terminator. Example: "a\r\nb" gives "a"
// ending in CR LF and "b" with no terminator. A final LF adds no empty line, and empty data gives
// no lines.
void IniFile::Parse(const QByteArray& data) {
  qsizetype pos = 0;
  if (data.startsWith(Utf8Bom)) {
    FHasBom = true;
    pos = Utf8Bom.size();
  }
  while (pos < data.size()) {
    const qsizetype lf = data.indexOf('\n', pos);
    const qsizetype end = lf < 0 ? data.size() : lf;
    QByteArray raw = data.mid(pos, end - pos);
    QByteArray terminator;
    if (lf >= 0) {
      terminator = "\n";
      if (raw.endsWith('\r')) {
        raw.chop(1);
        terminator = "\r\n";
      }
    }
    FLines.push_back(ParseLine(raw, terminator));
    pos = lf < 0 ? data.size() : lf + 1;
  }
}

IniFile::TLine IniFile::ParseLine(const QByteArray& raw, const QByteArray& terminator) {
  TLine line;
  line.Raw = raw;
  line.Terminator = terminator;
  const QString text = TrimBlanks(DecodeLine(raw));
  // A line is a header only when a ] follows the [, and its name is what lies between the [ and
  // the last ], trimmed. A line such as [a=b is never a key.
  if (text.startsWith(u'[')) {
    const qsizetype close = text.lastIndexOf(u']');
    if (close > 0) {
      line.Kind = TLineKind::Section;
      line.Name = TrimBlanks(text.mid(1, close - 1));
    }
    return line;
  }
  // Lines starting with ; are kept as other text.
  if (text.startsWith(u';')) return line;
  const qsizetype eq = text.indexOf(u'=');
  if (eq < 0) return line;
  line.Kind = TLineKind::Key;
  // The name may be empty, as in "=x"; ReadSection skips such keys.
  line.Name = TrimBlanks(text.left(eq));
  line.Value = TrimBlanks(text.mid(eq + 1));
  // Removes one matching pair of quotes, the inverse of EncodeValue.
  if (WrappedInQuotes(line.Value)) line.Value = line.Value.mid(1, line.Value.size() - 2);
  return line;
}

int IniFile::FindSection(const QString& section) const {
  for (size_t i = 0; i < FLines.size(); ++i) {
    const TLine& line = FLines[i];
    if (line.Kind == TLineKind::Section && line.Name.compare(section, Qt::CaseInsensitive) == 0)
      return static_cast<int>(i);
  }
  return -1;
}

int IniFile::FindKey(int sectionIndex, const QString& key) const {
  // Starts at the line after the header and stops at the next header, so keys are found only
  // within this section.
  for (size_t i = static_cast<size_t>(sectionIndex) + 1; i < FLines.size(); ++i) {
    const TLine& line = FLines[i];
    if (line.Kind == TLineKind::Section) break;
    if (line.Kind == TLineKind::Key && line.Name.compare(key, Qt::CaseInsensitive) == 0)
      return static_cast<int>(i);
  }
  return -1;
}

std::optional<QString> IniFile::Lookup(const QString& section, const QString& key) const {
  const int s = FindSection(section);
  if (s < 0) return std::nullopt;
  const int k = FindKey(s, key);
  if (k < 0) return std::nullopt;
  // An empty value is a present key, unlike nullopt.
  return FLines[static_cast<size_t>(k)].Value;
}

QString IniFile::ReadString(const QString& section, const QString& key, const QString& defaultValue) const {
  return Lookup(section, key).value_or(defaultValue);
}

std::int32_t IniFile::ReadInteger(const QString& section, const QString& key, std::int32_t defaultValue) const {
  const std::optional<QString> text = Lookup(section, key);
  if (!text) return defaultValue;
  // Text that does not parse, such as "12abc", also gives the default.
  return ParseProfileInteger(*text).value_or(defaultValue);
}

bool IniFile::ReadBool(const QString& section, const QString& key, bool defaultValue) const {
  // Any nonzero number reads as true; text such as "yes" does not parse and gives the default.
  return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

bool IniFile::SectionExists(const QString& section) const { return FindSection(section) >= 0; }

bool IniFile::ValueExists(const QString& section, const QString& key) const {
  return Lookup(section, key).has_value();
}

QStringList IniFile::ReadSection(const QString& section) const {
  QStringList keys;
  const int s = FindSection(section);
  if (s < 0) return keys;
  for (size_t i = static_cast<size_t>(s) + 1; i < FLines.size(); ++i) {
    const TLine& line = FLines[i];
    if (line.Kind == TLineKind::Section) break;
    // Names that differ only in case are listed once, under their first spelling.
    if (line.Kind == TLineKind::Key && !line.Name.isEmpty() &&
        !keys.contains(line.Name, Qt::CaseInsensitive))
      keys.append(line.Name);
  }
  return keys;
}

QByteArray IniFile::NewLineTerminator() const {
  // New lines follow the file's own line ends; a new file gets the
  // platform's.
  for (const TLine& line : FLines)
    if (!line.Terminator.isEmpty()) return line.Terminator;
  return "\n";
}

bool IniFile::WriteString(const QString& section, const QString& key, const QString& value) {
  // A ] in the section name would end the header early, and a leading [ would change the name on
  // reading. For keys, an =, a leading [ or a leading ; would be read as a split, a header or a
  // comment line. Refused names and values leave the lines unchanged.
  if (!ValidName(section) || section.contains(u']') || section.startsWith(u'[')) return false;
  if (!ValidName(key) || key.contains(u'=') || key.startsWith(u'[') || key.startsWith(u';'))
    return false;
  if (HasLineBreak(value)) return false;

  const QByteArray eol = NewLineTerminator();
  const auto makeKeyLine = [&](const QString& name) {
    TLine line;
    // Raw holds the encoded text, and Value the plain one, so a read before saving returns it
    // unchanged.
    line.Raw = (name + u'=' + EncodeValue(value)).toUtf8();
    line.Terminator = eol;
    line.Kind = TLineKind::Key;
    line.Name = name;
    line.Value = value;
    return line;
  };

  const int s = FindSection(section);
  if (s >= 0) {
    const int k = FindKey(s, key);
    if (k >= 0) {
      TLine& line = FLines[static_cast<size_t>(k)];
      const QByteArray terminator = line.Terminator;
      // Only the first match is replaced; it keeps the file's spelling of the name and its own
      // line end, and later duplicates stay as they are.
      line = makeKeyLine(line.Name);
      line.Terminator = terminator;
      return true;
    }
    // The new key goes after the section's last key line, so a comment or blank line after the
    // keys stays below. Example: lines [s], k=1, ;c put the new key between k=1 and ;c.
    size_t insertAfter = static_cast<size_t>(s);
    for (size_t i = insertAfter + 1; i < FLines.size() && FLines[i].Kind != TLineKind::Section; ++i)
      if (FLines[i].Kind == TLineKind::Key) insertAfter = i;
    // A last line without a line end gets one, so the new line does not join it.
    if (FLines[insertAfter].Terminator.isEmpty()) FLines[insertAfter].Terminator = eol;
    FLines.insert(FLines.begin() + static_cast<std::ptrdiff_t>(insertAfter) + 1, makeKeyLine(key));
    return true;
  }

  if (!FLines.empty()) {
    if (FLines.back().Terminator.isEmpty()) FLines.back().Terminator = eol;
    // A new section is appended with a blank line before it, unless the last line is already
    // blank.
    if (!TrimBlanks(DecodeLine(FLines.back().Raw)).isEmpty()) {
      TLine blank;
      blank.Terminator = eol;
      FLines.push_back(blank);
    }
  }
  TLine header;
  header.Raw = (u'[' + section + u']').toUtf8();
  header.Terminator = eol;
  header.Kind = TLineKind::Section;
  header.Name = section;
  FLines.push_back(header);
  FLines.push_back(makeKeyLine(key));
  return true;
}

bool IniFile::WriteInteger(const QString& section, const QString& key, std::int32_t value) {
  return WriteString(section, key, QString::number(value));
}

bool IniFile::WriteBool(const QString& section, const QString& key, bool value) {
  return WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

void IniFile::Fail(const QString& reason) {
  // The message names the file, and the reason says why.
  FLastError = QStringLiteral("Unable to write to %1").arg(FFileName);
  FLastErrorReason = reason;
}

bool IniFile::UpdateFile() {
  if (FUnreadable) {
    // Writing our lines over a file we could not read would throw away
    // whatever it holds.
    Fail(QStringLiteral("the existing file could not be read: %1").arg(FLastErrorReason));
    return false;
  }
  QSaveFile file(FFileName);
  // Only the temporary-file-and-rename route is atomic; never fall back to
  // writing in place.
  file.setDirectWriteFallback(false);
  if (!file.open(QIODevice::WriteOnly)) {
    Fail(file.errorString());
    return false;
  }
  QByteArray data;
  // The file is rebuilt from every line's raw bytes and its terminator, in order.
  if (FHasBom) data += Utf8Bom;
  for (const TLine& line : FLines) {
    data += line.Raw;
    data += line.Terminator;
  }
  if (file.write(data) != data.size()) {
    Fail(file.errorString());
    // Drops the temporary file, so the existing file stays untouched.
    file.cancelWriting();
    return false;
  }
  if (!file.commit()) {
    Fail(file.errorString());
    return false;
  }
  // After the first successful save, the file counts as existing.
  FExisted = true;
  return true;
}
