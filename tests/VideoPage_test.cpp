// Reading the video site's pages: the title, its character references, the
// information record's address and stream map, the splitter, the URL
// decoder, the integer reader, the link test and the clipboard items.
#include "UtilFuncs.h"

#include <QUrl>

#include <gtest/gtest.h>

#include <limits>
#include <ostream>

void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace {

QByteArray B(const char* s) { return QByteArray(s); }
QByteArray B(const char* s, qsizetype n) { return QByteArray(s, n); }

// Every byte outside A-Z a-z 0-9 - . _ ~ as %XX, a blank as %20 (never '+').
QByteArray Pct(const QByteArray& bytes) { return bytes.toPercentEncoding(); }

QByteArray Entry(const QByteArray& link, const QByteArray& rest) { return "url=" + Pct(link) + rest; }

QByteArray Record(const QList<QByteArray>& entries) {
  return "status=ok&url_encoded_fmt_stream_map=" + Pct(entries.join(',')) + "&title=x";
}

class SiteDomain : public testing::Test {
 protected:
  void SetUp() override { FPrevious = SetVideoSiteDomain(QStringLiteral("127.0.0.1:8080")); }
  void TearDown() override { SetVideoSiteDomain(FPrevious); }

 private:
  QString FPrevious;
};

}  // namespace

TEST(VideoPage, TitleIsTheTagContentUpToItsLastCloserBeforeTheNextTag) {
  struct Row {
    QByteArray Page;
    QByteArray Title;
  };
  const Row rows[] = {
      {B("<head><meta name=\"title\" content=\"My Clip\">\n<meta name=\"keywords\" content=\"k\">"), B("My Clip")},
      {B("<head><title>My Clip</title>"), B("")},
      // Greedy: only the first closer goes.
      {B("<meta name=\"title\" content=\"a\">b\">\n<x>"), B("ab\">")},
      // The tag is matched literally and case-sensitively.
      {B("<META NAME=\"title\" content=\"Loud\">"), B("")},
      {B("<meta name=\"title\"  content=\"Two blanks\">"), B("")},
      // A content that runs over a line is still one title.
      {B("<meta name=\"title\" content=\"one\ntwo\"><p>"), B("one\ntwo")},
      // Bytes above 0x7F pass as they are.
      {B("<meta name=\"title\" content=\"Caf\xC3\xA9 \xE9\"><p>"), B("Caf\xC3\xA9 \xE9")},
  };
  for (const Row& row : rows) EXPECT_EQ(ExtractPageTitle(row.Page), row.Title) << row.Page.toStdString();
}

TEST(VideoPage, CharacterReferencesAreDecodedAndAnUnknownOneCutsTheText) {
  struct Row {
    QByteArray Text;
    QByteArray Decoded;
  };
  const Row rows[] = {
      {B("Cats &amp; Dogs"), B("Cats & Dogs")},
      {B("&lt;b&gt; &quot;q&quot;&nbsp;x"), B("<b> \"q\" x")},
      {B("&#39;&#x27;&#X27;&#$27;&#0x27;"), B("'''''")},
      // The low 8 bits of the value.
      {B("&#8217;"), B("\x19")},
      {B("&#-1;"), B("\xFF")},
      {B("&#99999999999999999999999999;"), B("\xFF")},
      // The value read before the first character that does not fit.
      {B("x&#65y;z"), B("xAz")},
      {B("&#;"), B("\0", 1)},
      // Without a ';' the number runs to the end and decoding ends there.
      {B("x&#65 more"), B("xA")},
      // The number runs to the next ';', wherever it is.
      {B("x&#65 more &amp; more"), B("xA more")},
      // Unsupported references cut the text, upper-case names included.
      {B("Rock &raquo; Pop"), B("Rock ")},
      {B("AT&T"), B("AT")},
      {B("a&AMP;b"), B("a")},
      {B("trailing &"), B("trailing ")},
      {B("&&amp;"), B("")},
      // At the very end: "&#" writes the value of nothing, "&a" its '&'.
      {B("x&#"), B("x\0", 2)},
      {B("x&a"), B("x&")},
      {B("x&amp"), B("x&mp")},
      // Each reference once: what one gives is not read again.
      {B("&amp;amp;&amp;&lt;"), B("&amp;&<")},
      // '&' with a, g, l, n or q that starts no name: the two give '&'.
      {B("&ampx"), B("&mpx")},
      {B("&g;&l&n&q"), B("&;&&&")},
      // A NUL ends the input.
      {B("a\0&amp;b", 8), B("a")},
  };
  for (const Row& row : rows)
    EXPECT_EQ(DecodeHtmlEntities(row.Text).toHex(' '), row.Decoded.toHex(' ')) << row.Text.toStdString();
}

TEST(VideoPage, SplitKeepsInnerEmptyItemsAndDropsATrailingOne) {
  struct Row {
    QByteArray Text;
    QByteArray Delimiter;
    QList<QByteArray> Items;
  };
  const Row rows[] = {
      {B("a&&b&"), B("&"), {B("a"), B(""), B("b")}},
      {B("&a"), B("&"), {B(""), B("a")}},
      {B(""), B("&"), {}},
      {B("&"), B("&"), {B("")}},
      {B("abc"), B(","), {B("abc")}},
      {B("L&itag=18&itag=5"), B("&itag="), {B("L"), B("18"), B("5")}},
      {B("L&itag"), B("&itag="), {B("L&itag")}},
      // Overlapping occurrences: the walk takes the first and goes past it.
      {B("aaa"), B("aa"), {B(""), B("a")}},
      {B("abab"), B("ab"), {B(""), B("")}},
      {B("a"), B("abc"), {B("a")}},
  };
  for (const Row& row : rows) EXPECT_EQ(SplitByText(row.Text, row.Delimiter), row.Items) << row.Text.toStdString();
}

TEST(VideoPage, UrlDecodingTurnsPlusIntoBlankAndDropsWhatSpellsNoByte) {
  struct Row {
    QByteArray Text;
    QByteArray Decoded;
  };
  const Row rows[] = {
      {B("a+b"), B("a b")},         {B("%41%62"), B("Ab")},      {B("%2B"), B("+")},
      {B("%e9"), B("\xE9")},        {B("a%zzb"), B("ab")},       {B("a%4gb"), B("ab")},
      {B("a%00b"), B("ab")},        {B("x%4"), B("x")},          {B("x%"), B("x")},
      {B("%%41"), B("1")},          {B("100%25"), B("100%")},
  };
  for (const Row& row : rows)
    EXPECT_EQ(HttpDecode(row.Text).toHex(' '), row.Decoded.toHex(' ')) << row.Text.toStdString();
}

TEST(VideoPage, IntegersAreReadTheWayTheClassLibraryReadsThem) {
  constexpr std::int64_t Max = std::numeric_limits<std::int64_t>::max();
  struct Row {
    QByteArray Text;
    std::int64_t Value;
    bool Whole;
  };
  const Row rows[] = {
      {B("18"), 18, true},        {B("  -12"), -12, true},     {B("+7"), 7, true},
      {B("$1F"), 31, true},       {B("x1f"), 31, true},        {B("0X10"), 16, true},
      {B("-$10"), -16, true},     {B("18&quality=x"), 18, false}, {B("1 "), 1, false},
      {B(""), 0, false},          {B("-"), 0, false},          {B("$"), 0, false},
      {B("99999999999999999999999"), Max, true},             {B("-99999999999999999999999"), -Max, true},
  };
  for (const Row& row : rows) {
    bool whole = !row.Whole;
    EXPECT_EQ(ReadPascalInt(row.Text, &whole), row.Value) << row.Text.toStdString();
    EXPECT_EQ(whole, row.Whole) << row.Text.toStdString();
  }
}

TEST(VideoPage, StreamMapFillsTheSlotsOfKnownFormatsWithLinksDecodedTwice) {
  // The link holds an escape of its own, so a single decode would leave
  // "%252F" and a triple one "/".
  const QByteArray l1 = "http://127.0.0.1:9/videoplayback?id=ID1&itag=18&sig=a%2Fb";
  const QByteArray l2 = "http://127.0.0.1:9/videoplayback?id=ID1&itag=99";
  TVideoStreamLinks links;
  links.DefaultStream = "kept";
  for (QString& link : links.QualityStreams) link = "kept";
  ParseVideoInfoRecord(Record({Entry(l1, "&itag=18"), Entry(l2, "&itag=99")}), links);
  EXPECT_EQ(links.QualityStreams[1], QString::fromLatin1(l1));
  EXPECT_EQ(links.DefaultStream, "kept");
  for (size_t slot : {0u, 2u, 3u, 4u, 5u, 6u, 7u}) EXPECT_EQ(links.QualityStreams[slot], "kept") << slot;
}

TEST(VideoPage, StreamMapEntryRules) {
  const QByteArray l = "http://h/v?id=1";
  struct Row {
    const char* Case;
    QByteArray Record;
    int Slot;  // -1 the default stream, 0-7 a quality, 99 nothing filled
    QString Link;
  };
  const Row rows[] = {
      {"everything before &itag= is the link", Record({Entry(l, "&quality=hd720&itag=5")}), -1,
       QString::fromLatin1(l) + "&quality=hd720"},
      {"every known format has its slot", Record({Entry(l, "&itag=37")}), 7, QString::fromLatin1(l)},
      {"a later entry of a format replaces the earlier", Record({Entry("http://a", "&itag=22"), Entry(l, "&itag=22")}),
       3, QString::fromLatin1(l)},
      {"a later map part replaces the earlier",
       "url_encoded_fmt_stream_map=" + Pct(Entry("http://a", "&itag=22")) + "&url_encoded_fmt_stream_map=" +
           Pct(Entry(l, "&itag=22")),
       3, QString::fromLatin1(l)},
      {"a later entry that is skipped keeps the earlier",
       Record({Entry(l, "&itag=22"), Entry("http://b", "&itag=22x")}), 3, QString::fromLatin1(l)},
      {"a number followed by more is no number", Record({Entry(l, "&itag=18&quality=x")}), 99, {}},
      {"a number beyond 32 bits is none", Record({Entry(l, "&itag=4294967314")}), 99, {}},
      {"an entry without a number", Record({Entry(l, "")}), 99, {}},
      {"the key alone", B("url_encoded_fmt_stream_map&itag=18"), 99, {}},
      {"no map at all", B("status=fail&reason=x"), 99, {}},
      // Bytes a URL cannot hold as they are stay the same bytes, escaped.
      {"blanks and high bytes", Record({Entry("http://h/a b\xE9", "&itag=6")}), 0, QStringLiteral("http://h/a%20b%E9")},
  };
  for (const Row& row : rows) {
    TVideoStreamLinks links;
    ParseVideoInfoRecord(row.Record, links);
    for (int slot = -1; slot < 8; ++slot) {
      const QString& got = slot < 0 ? links.DefaultStream : links.QualityStreams[static_cast<size_t>(slot)];
      EXPECT_EQ(got, slot == row.Slot ? row.Link : QString()) << row.Case << ", slot " << slot;
    }
  }
}

TEST_F(SiteDomain, InformationAddressCarriesTheIdRunAsFound) {
  struct Row {
    QByteArray Page;
    QString Url;
  };
  const Row rows[] = {
      {B("<script>var c=\"video_id=ID1&t=tok\";</script>"), "http://127.0.0.1:8080/get_video_info?video_id=ID1&"},
      {B("<p>no identifier</p>"), "http://127.0.0.1:8080/get_video_info?"},
      {B("video_id=A\nB&"), "http://127.0.0.1:8080/get_video_info?video_id=A%0AB&"},
      {B("video_id=a b&video_id=c&"), "http://127.0.0.1:8080/get_video_info?video_id=a%20b&"},
  };
  for (const Row& row : rows) EXPECT_EQ(MakeVideoInfoUrl(row.Page), row.Url) << row.Page.toStdString();
}

TEST_F(SiteDomain, InformationAddressNeverLeavesTheSite) {
  for (const char* page : {"video_id=@evil.example/x&", "video_id=x/../../@evil.example#frag&",
                           "video_id=\\\\evil.example\\&", "video_id=%2F%2Fevil.example&"}) {
    const QUrl url(MakeVideoInfoUrl(B(page)));
    EXPECT_TRUE(url.isValid()) << page;
    EXPECT_EQ(url.host(), "127.0.0.1") << page;
    EXPECT_EQ(url.port(), 8080) << page;
    EXPECT_EQ(url.path(), "/get_video_info") << page;
  }
}

TEST_F(SiteDomain, DomainIsKeptLowerCaseAndLinksAreTestedLowerCased) {
  SetVideoSiteDomain("Video.EXAMPLE:81");
  EXPECT_EQ(VideoSiteDomain(), "video.example:81");
  EXPECT_TRUE(IsYouTubeLink("HTTP://VIDEO.EXAMPLE:81/watch?v=1"));
  EXPECT_TRUE(IsYouTubeLink("https://video.example:81/watch?v=1"));
  EXPECT_FALSE(IsYouTubeLink("video.example:81/watch?v=1"));
  EXPECT_FALSE(IsYouTubeLink("http://other.example/watch"));
  // Both words anywhere are enough for the link test; what is fetched is
  // decided later.
  EXPECT_TRUE(IsYouTubeLink("file:///tmp/http/video.example:81"));
}

TEST(VideoPage, DefaultSiteIsTheNamedOneInLowerCase) {
  EXPECT_EQ(VideoSiteDomain(), VideoSiteDomain().toLower());
  EXPECT_TRUE(IsYouTubeLink("http://www.YouTube.com/watch?v=abc"));
  EXPECT_TRUE(MakeVideoInfoUrl("video_id=abc&").startsWith("http://" + VideoSiteDomain() + "/get_video_info?"));
}

TEST(VideoPage, ClipboardItems) {
  struct Row {
    QString Text;
    QStringList Items;
  };
  const Row rows[] = {
      {"L1\r\n\r\nL2", {"L1", "L2"}},
      {"a\rb\nc", {"a", "b", "c"}},
      {"\r\n  blanks kept  \r\n", {"  blanks kept  "}},
      {"", {}},
      {"\r\n\n\r", {}},
      // A quoted stretch holds its line breaks, quotes included.
      {"'a\r\nb' c\nd", {"'a\r\nb' c", "d"}},
      {"\"x'y\nz\"\nw", {"\"x'y\nz\"", "w"}},
      // A quote without its pair is an ordinary character.
      {"it's\nfine", {"it's", "fine"}},
      {QString("a") + QChar(0) + "\nb", {"a"}},
  };
  for (const Row& row : rows) EXPECT_EQ(ExtractClipboardItems(row.Text), row.Items) << row.Text.toStdString();
}
