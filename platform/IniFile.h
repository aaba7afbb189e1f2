// An ini file read and written the way the Windows profile API treats one,
// which is what the edition file and the settings file were written for:
// - section and key names are compared without regard to case, and the first
//   matching section and the first matching key in it win;
// - a key is the text before the first '='; key and value are trimmed, and a
//   value wrapped in a matching pair of '"' or '\'' loses the pair;
// - a key that is present with an empty value reads as "", not the default;
// - integers take an optional sign and decimal or "$"/"0x" hexadecimal digits
//   within 32 bits; anything else gives the caller's default;
// - Booleans are written "1"/"0" and read as integers, non-zero meaning true.
// Rewriting keeps every line it did not change byte for byte (comments, lines
// without '=', foreign sections, CR LF line ends, a UTF-8 byte-order mark),
// replaces a value in place under the key's own spelling, puts a new key
// after the last key of its section and a new section at the end.
//
// Writes collect in memory; UpdateFile puts them on disk in one atomic step.
// Nothing here throws: failures come back as return values with a text.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

class IniFile {
 public:
  // Reads the file now. A missing file reads as one without keys.
  explicit IniFile(const QString& fileName);

  const QString& FileName() const { return FFileName; }
  // The file was there when it was read.
  bool FileExisted() const { return FExisted; }

  QString ReadString(const QString& section, const QString& key, const QString& defaultValue) const;
  std::int32_t ReadInteger(const QString& section, const QString& key, std::int32_t defaultValue) const;
  bool ReadBool(const QString& section, const QString& key, bool defaultValue) const;
  bool SectionExists(const QString& section) const;
  bool ValueExists(const QString& section, const QString& key) const;
  // Key names of the section's key lines, first spelling of each, in file order.
  QStringList ReadSection(const QString& section) const;

  // False (and nothing changed) for names the format cannot hold: empty
  // names, line breaks, a '=' in a key, a ']' in a section name, blanks
  // around a name; and for a value with a line break or a NUL.
  bool WriteString(const QString& section, const QString& key, const QString& value);
  bool WriteInteger(const QString& section, const QString& key, std::int32_t value);
  bool WriteBool(const QString& section, const QString& key, bool value);

  // Writes the whole text to the file atomically; the folder must exist.
  // False with LastError() "Unable to write to <file>" when that fails, or
  // when the file exists but could not be read (rewriting it would lose it).
  bool UpdateFile();
  const QString& LastError() const { return FLastError; }
  // The system's reason for the last failure, for logs.
  const QString& LastErrorReason() const { return FLastErrorReason; }

 private:
  enum class TLineKind { Other, Section, Key };
  struct TLine {
    QByteArray Raw;         // the line as read, without its terminator
    QByteArray Terminator;  // "\r\n", "\n" or "" (last line without one)
    TLineKind Kind = TLineKind::Other;
    QString Name;           // section name or key name, trimmed
    QString Value;          // key lines: the value, trimmed and unquoted
  };

  void Parse(const QByteArray& data);
  static TLine ParseLine(const QByteArray& raw, const QByteArray& terminator);
  // Index of the first section line of that name; -1 when there is none.
  int FindSection(const QString& section) const;
  // Index of the first key line of that name in the section starting at
  // sectionIndex; -1 when there is none.
  int FindKey(int sectionIndex, const QString& key) const;
  std::optional<QString> Lookup(const QString& section, const QString& key) const;
  QByteArray NewLineTerminator() const;
  void Fail(const QString& reason);

  QString FFileName;
  bool FExisted = false;
  bool FUnreadable = false;
  bool FHasBom = false;
  std::vector<TLine> FLines;
  QString FLastError;
  QString FLastErrorReason;
};

// The profile API's integer rule; nullopt when the text is no integer.
std::optional<std::int32_t> ParseProfileInteger(const QString& text);
