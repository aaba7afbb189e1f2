// Draws every picture and sound the converter ships: the application icons,
// the format and class button pictures compiled into the program, the four
// skin folders under sounds/ and the two finish sounds. Run it through
// generate.sh; it writes into the resources folder given as its argument and
// always produces the same files from the same fonts.
#include <QColor>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QTextStream>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

// Output folder from the command line; every path that Save and WriteWav write is relative to it.
QString Root;

// Creates the parent folders first, so relative paths into new subfolders such as "sounds/res/"
// work; the format comes from the extension, and anything but .bmp is written as PNG.
void Save(const QImage& image, const QString& relative) {
  const QString path = Root + "/" + relative;
  QDir().mkpath(QFileInfo(path).absolutePath());
  const char* format = relative.endsWith(".bmp") ? "BMP" : "PNG";
  QImage out = image;
  // BMP holds no alpha: 24 bits, as the skin's pictures always were.
  if (relative.endsWith(".bmp")) out = image.convertToFormat(QImage::Format_RGB888);
  // A failed write is reported on stderr but does not stop the run, and main still returns 0.
  if (!out.save(path, format)) std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
}

// Sizes are set in pixels, so the text size does not depend on the platform's DPI.
QFont UiFont(int pixelSize, int weight = QFont::Normal) {
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPixelSize(pixelSize);
  font.setWeight(QFont::Weight(weight));
  font.setHintingPreference(QFont::PreferFullHinting);
  return font;
}

// Uses the same radius on both axes; every rounded card, pill and frame below is built from it.
QPainterPath Rounded(const QRectF& r, qreal radius) {
  QPainterPath path;
  path.addRoundedRect(r, radius, radius);
  return path;
}

// ---- glyphs -------------------------------------------------------------------

// A film frame with a play triangle, the program's own mark.
void DrawPlayMark(QPainter& p, const QRectF& r, const QColor& color) {
  // Each glyph saves and restores the painter, so the caller's pen and brush survive, and draws in
  // fractions of r, so one routine serves any size.
  p.save();
  p.setPen(Qt::NoPen);
  p.setBrush(color);
  const qreal w = r.width(), h = r.height();
  // The frame is a ring: subtracting the inner rect leaves a band 8% of the width thick at the
  // sides and 8% of the height at top and bottom, and whatever lies behind shows through the hole.
  QPainterPath frame = Rounded(QRectF(r.left(), r.top() + h * 0.12, w, h * 0.76), w * 0.12);
  QPainterPath inner = Rounded(QRectF(r.left() + w * 0.08, r.top() + h * 0.2, w * 0.84, h * 0.6), w * 0.07);
  p.drawPath(frame.subtracted(inner));
  QPainterPath play;
  // The triangle points right, spans 0.4w to 0.66w and is centred at half the height, inside the
  // frame's hole.
  play.moveTo(r.left() + w * 0.4, r.top() + h * 0.34);
  play.lineTo(r.left() + w * 0.66, r.top() + h * 0.5);
  play.lineTo(r.left() + w * 0.4, r.top() + h * 0.66);
  play.closeSubpath();
  p.drawPath(play);
  p.restore();
}

// Two beamed notes: the heads are ellipses low on the left and right, each stem rises from the
// right side of its head, and the four-cornered beam joins the stem tops, sloping up to the right.
void DrawNote(QPainter& p, const QRectF& r, const QColor& color) {
  p.save();
  p.setPen(Qt::NoPen);
  p.setBrush(color);
  const qreal w = r.width(), h = r.height();
  p.drawEllipse(QRectF(r.left() + w * 0.12, r.top() + h * 0.62, w * 0.3, h * 0.24));
  p.drawEllipse(QRectF(r.left() + w * 0.56, r.top() + h * 0.52, w * 0.3, h * 0.24));
  p.drawRect(QRectF(r.left() + w * 0.36, r.top() + h * 0.18, w * 0.07, h * 0.58));
  p.drawRect(QRectF(r.left() + w * 0.8, r.top() + h * 0.1, w * 0.07, h * 0.56));
  QPainterPath beam;
  beam.moveTo(r.left() + w * 0.36, r.top() + h * 0.18);
  beam.lineTo(r.left() + w * 0.87, r.top() + h * 0.08);
  beam.lineTo(r.left() + w * 0.87, r.top() + h * 0.22);
  beam.lineTo(r.left() + w * 0.36, r.top() + h * 0.32);
  beam.closeSubpath();
  p.drawPath(beam);
  p.restore();
}

// A handset outline: the body is cut around an inset screen, with a small circle centred below the
// screen.
void DrawDevice(QPainter& p, const QRectF& r, const QColor& color) {
  p.save();
  const qreal w = r.width(), h = r.height();
  QRectF body(r.left() + w * 0.28, r.top() + h * 0.05, w * 0.44, h * 0.9);
  p.setPen(Qt::NoPen);
  p.setBrush(color);
  QPainterPath outer = Rounded(body, w * 0.08);
  QPainterPath screen = Rounded(body.adjusted(w * 0.05, h * 0.1, -w * 0.05, -h * 0.16), w * 0.02);
  p.drawPath(outer.subtracted(screen));
  p.drawEllipse(QPointF(body.center().x(), body.bottom() - h * 0.075), w * 0.035, w * 0.035);
  p.restore();
}

// Shaft, head and base bar: the shaft ends at 0.5h and the head starts at 0.45h, so the two shapes
// overlap and join without a gap; the bar runs from 0.9h to the bottom.
void DrawArrowDown(QPainter& p, const QRectF& r, const QColor& color) {
  p.save();
  p.setPen(Qt::NoPen);
  p.setBrush(color);
  const qreal w = r.width(), h = r.height();
  p.drawRect(QRectF(r.left() + w * 0.4, r.top(), w * 0.2, h * 0.5));
  QPainterPath head;
  head.moveTo(r.left() + w * 0.15, r.top() + h * 0.45);
  head.lineTo(r.left() + w * 0.85, r.top() + h * 0.45);
  head.lineTo(r.left() + w * 0.5, r.top() + h * 0.85);
  head.closeSubpath();
  p.drawPath(head);
  p.drawRect(QRectF(r.left() + w * 0.1, r.top() + h * 0.9, w * 0.8, h * 0.1));
  p.restore();
}

// Two 150-degree arcs leave 30-degree gaps, one just above the right end and one just below the
// left; the arc rect is inset by the pen width so the stroke stays inside r.
void DrawArrowsCycle(QPainter& p, const QRectF& r, const QColor& color, qreal width) {
  p.save();
  QPen pen(color, width, Qt::SolidLine, Qt::RoundCap);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  const QRectF arc = r.adjusted(width, width, -width, -width);
  p.drawArc(arc, 30 * 16, 150 * 16);
  p.drawArc(arc, 210 * 16, 150 * 16);
  p.setPen(Qt::NoPen);
  p.setBrush(color);
  const qreal s = width * 1.8;
  // Draws a triangle with its tip at the given point and its base s behind it along (dx, dy),
  // reaching s to each side; s is 1.8 pen widths.
  auto head = [&](QPointF tip, qreal dx, qreal dy) {
    QPainterPath path;
    path.moveTo(tip);
    path.lineTo(tip.x() - dx * s - dy * s, tip.y() - dy * s + dx * s);
    path.lineTo(tip.x() - dx * s + dy * s, tip.y() - dy * s - dx * s);
    path.closeSubpath();
    p.drawPath(path);
  };
  const QPointF c = arc.center();
  const qreal rx = arc.width() / 2, ry = arc.height() / 2;
  // The tips sit at the start of each arc, 30 and 210 degrees, with y negated because screen y
  // grows downward; (0.5, 0.87) is about (sin 30°, cos 30°), the clockwise tangent there, so each
  // head points out of its arc into the gap.
  head(QPointF(c.x() + rx * std::cos(M_PI / 6), c.y() - ry * std::sin(M_PI / 6)), 0.5, 0.87);
  head(QPointF(c.x() - rx * std::cos(M_PI / 6), c.y() + ry * std::sin(M_PI / 6)), -0.5, -0.87);
  p.restore();
}

// A two-segment tick with round caps and joins, placed in fractions of r so that it fits both the
// small badges and the class pills.
void DrawCheck(QPainter& p, const QRectF& r, const QColor& color, qreal width) {
  p.save();
  p.setPen(QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  QPainterPath path;
  path.moveTo(r.left() + r.width() * 0.2, r.top() + r.height() * 0.52);
  path.lineTo(r.left() + r.width() * 0.42, r.top() + r.height() * 0.74);
  path.lineTo(r.left() + r.width() * 0.8, r.top() + r.height() * 0.3);
  p.drawPath(path);
  p.restore();
}

// ---- icons ----------------------------------------------------------------------

const std::array<const char*, 44> IconNames{
    "AMainIcon",     "OvalindeIcon",   "BrastorelIcon", "QuenmarroIcon",  "TildravonIcon", "VelmisporIcon",
    "ZarnoquilIcon", "PrendivaskIcon", "HolvarinthIcon", "JuskemoraIcon", "CrennavaleIcon", "Icon1",
    "Icon2",         "Icon3",          "Icon4",         "Icon5",          "Icon6",         "Icon7",
    "Icon8",         "Icon9",          "Icon10",        "Icon11",         "Icon12",        "z01",
    "z02",           "z03",            "z04",           "z05",            "z06",           "z07",
    "z08",           "z09",            "z10",           "z11",            "z12",           "z13",
    "z14",           "z15",            "z16",           "z17",            "z18",           "z19",
    "z20",           "z21"};

// Each index gets its own hue and one of four glyph layouts chosen by index % 4; index 0 and index
// 4 both draw the plain play mark.
QImage Icon(int index, int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  // Hues spread by the golden angle so that neighbours differ clearly.
  const int hue = (210 + index * 137) % 360;
  // Index 1 gives the hue (210 + 137) % 360 = 347 and index 2 gives 124; the bottom colour is 25
  // degrees further round, more saturated and darker.
  const QColor top = QColor::fromHsv(hue, 150, 245);
  const QColor bottom = QColor::fromHsv((hue + 25) % 360, 220, 170);
  const QRectF tile(size * 0.06, size * 0.06, size * 0.88, size * 0.88);
  QLinearGradient g(tile.topLeft(), tile.bottomRight());
  g.setColorAt(0, top);
  g.setColorAt(1, bottom);
  p.setPen(Qt::NoPen);
  // A faint shadow: the same tile shifted down by 2% of the size and drawn first, so only its
  // lower edge shows below the tile.
  p.setBrush(QColor(0, 0, 0, 40));
  p.drawPath(Rounded(tile.translated(0, size * 0.02), size * 0.2));
  p.setBrush(g);
  p.drawPath(Rounded(tile, size * 0.2));
  // A soft highlight on the upper half.
  QLinearGradient shine(tile.topLeft(), QPointF(tile.left(), tile.center().y()));
  shine.setColorAt(0, QColor(255, 255, 255, 70));
  shine.setColorAt(1, QColor(255, 255, 255, 0));
  p.setBrush(shine);
  p.drawPath(Rounded(tile, size * 0.2));
  // The glyph area is the tile less 18% of the size on each side; at 128 pixels the tile is about
  // 113 wide and the glyph area about 67.
  const QRectF glyph = tile.adjusted(size * 0.18, size * 0.18, -size * 0.18, -size * 0.18);
  switch (index % 4) {
    case 0: DrawPlayMark(p, glyph, Qt::white); break;
    // Case 1 nests a play mark in the middle 40% of the cycle arrows.
    case 1: DrawArrowsCycle(p, glyph, Qt::white, size * 0.07); DrawPlayMark(p, glyph.adjusted(glyph.width() * 0.3, glyph.height() * 0.3, -glyph.width() * 0.3, -glyph.height() * 0.3), Qt::white); break;
    case 2: DrawNote(p, glyph, Qt::white); break;
    // Case 3 lifts the play mark by 12% of the glyph height to make room for a small arrow at the
    // bottom centre.
    default: DrawPlayMark(p, glyph.adjusted(0, -glyph.height() * 0.12, 0, -glyph.height() * 0.12), Qt::white); DrawArrowDown(p, QRectF(glyph.center().x() - glyph.width() * 0.15, glyph.bottom() - glyph.height() * 0.28, glyph.width() * 0.3, glyph.height() * 0.3), Qt::white); break;
  }
  return image;
}

// ---- format and class buttons ---------------------------------------------------------

enum TState { stNormal, stHot, stDown, stSelected };
// Indexed by TState; each string becomes the last part of a button's file name in main.
const std::array<const char*, 4> StateNames{"normal", "hot", "down", "disabled"};

// Kind picks both the accent colour (KindAccent) and the glyph (DrawKindGlyph); each entry yields
// four files named format_<File>_<state>.png.
struct TFormatArt {
  const char* File;   // lower-case file stem
  const char* Label;  // the text on the button
  int Kind;           // 0 video, 1 device, 2 audio
};

const std::array<TFormatArt, 24> Formats{{
    {"avi", "AVI", 0},       {"mp4", "MP4", 0},        {"flv", "FLV", 0},          {"swf", "SWF", 0},
    {"mpeg", "MPEG", 0},     {"rm", "RM", 0},          {"wmv", "WMV", 0},          {"mov", "MOV", 0},
    {"3gp", "3GP", 0},       {"ipod", "iPod", 1},      {"iphone", "iPhone", 1},    {"appletv", "Apple TV", 1},
    {"psp", "PSP", 1},       {"blackberry", "BlackBerry", 1}, {"mobilephone", "Mobile", 1}, {"ipad", "iPad", 1},
    {"wav", "WAV", 2},       {"mp3", "MP3", 2},        {"wma", "WMA", 2},          {"ogg", "OGG", 2},
    {"aac", "AAC", 2},       {"m4a", "M4A", 2},        {"flac", "FLAC", 2},        {"mp2", "MP2", 2},
}};

// Any kind other than 0 or 1 gets orange, the audio colour.
QColor KindAccent(int kind) {
  switch (kind) {
    case 0: return QColor(0x25, 0x63, 0xeb);  // blue
    case 1: return QColor(0x7c, 0x3a, 0xed);  // violet
    default: return QColor(0xea, 0x58, 0x0c);  // orange
  }
}

void DrawKindGlyph(QPainter& p, int kind, const QRectF& r, const QColor& color) {
  switch (kind) {
    case 0: DrawPlayMark(p, r, color); break;
    case 1: DrawDevice(p, r, color); break;
    default: DrawNote(p, r, color); break;
  }
}

// A 62x57 card; starting it at 1.5 puts the 1-pixel border on pixel centres, so each border line
// fills exactly one pixel row or column.
QImage FormatButton(const TFormatArt& art, TState state) {
  QImage image(62, 57, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  const QColor accent = KindAccent(art.Kind);
  QRectF card(1.5, 1.5, 59, 54);
  if (state == stDown) card.translate(0, 1);
  QColor fill = Qt::white, border(0xd1, 0xd5, 0xdb), text(0x1f, 0x29, 0x37), glyph = accent;
  switch (state) {
    case stNormal: break;
    case stHot:
      fill = accent.lighter(185);
      fill.setAlpha(255);
      fill = QColor::fromHsv(accent.hsvHue(), 28, 255);
      border = accent;
      break;
    case stDown:
      fill = QColor::fromHsv(accent.hsvHue(), 55, 235);
      border = accent.darker(120);
      break;
    case stSelected:
      fill = accent;
      border = accent.darker(130);
      text = Qt::white;
      glyph = Qt::white;
      break;
  }
  // No shadow for the pressed state: together with the 1-pixel shift down, the card looks pushed
  // in.
  if (state != stDown) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 28));
    p.drawPath(Rounded(card.translated(0, 1), 7));
  }
  // Every state but normal gets a thicker border, so the accent outline stands out.
  p.setPen(QPen(border, state == stNormal ? 1.0 : 1.6));
  p.setBrush(fill);
  p.drawPath(Rounded(card, 7));
  DrawKindGlyph(p, art.Kind, QRectF(card.center().x() - 11, card.top() + 6, 22, 22), glyph);
  // Labels longer than six characters, "Apple TV" and "BlackBerry", use 9 pixels instead of 11 to
  // fit the 59-pixel card; "iPhone" at six keeps 11.
  QFont font = UiFont(QString(art.Label).size() > 6 ? 9 : 11, QFont::Bold);
  p.setFont(font);
  p.setPen(text);
  // The label box starts 30 pixels down, below the 22-pixel glyph that starts at 6.
  p.drawText(QRectF(card.left(), card.top() + 30, card.width(), 20), Qt::AlignCenter, QString::fromLatin1(art.Label));
  // Selected cards get a white disc in the top-right corner with a tick in the accent colour.
  if (state == stSelected) {
    const QRectF badge(card.right() - 15, card.top() + 2, 13, 13);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(badge);
    DrawCheck(p, badge, accent, 2.0);
  }
  return image;
}

// A 171x32 pill whose radius of 14 is half its 28-pixel height, so its ends are semicircles; kind
// indexes labels and must be 0 to 2.
QImage ClassButton(int kind, TState state) {
  static const std::array<const char*, 3> labels{"Video", "Devices", "Audio"};
  QImage image(171, 32, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor accent = KindAccent(kind);
  QRectF pill(2, 2, 167, 28);
  if (state == stDown) pill.translate(0, 1);
  QColor fill = Qt::white, border(0xd1, 0xd5, 0xdb), text(0x37, 0x41, 0x51), glyph = accent;
  if (state == stHot) { fill = QColor::fromHsv(accent.hsvHue(), 28, 255); border = accent; }
  if (state == stDown) { fill = QColor::fromHsv(accent.hsvHue(), 55, 235); border = accent.darker(120); }
  if (state == stSelected) { fill = accent; border = accent.darker(130); text = Qt::white; glyph = Qt::white; }
  p.setPen(QPen(border, state == stNormal ? 1.0 : 1.5));
  p.setBrush(fill);
  p.drawPath(Rounded(pill, 14));
  DrawKindGlyph(p, kind, QRectF(pill.left() + 14, pill.top() + 5, 18, 18), glyph);
  p.setFont(UiFont(12, state == stSelected ? QFont::Bold : QFont::DemiBold));
  p.setPen(text);
  // The text starts 38 pixels in, clearing the 18-pixel glyph placed 14 pixels in.
  p.drawText(pill.adjusted(38, 0, -10, 0), Qt::AlignVCenter | Qt::AlignLeft, QString::fromLatin1(labels[kind]));
  if (state == stSelected) DrawCheck(p, QRectF(pill.right() - 28, pill.top() + 5, 18, 18), Qt::white, 2.2);
  return image;
}

// An amber triangle with a white bar and dot; main saves it as buttons/failedadd.png.
QImage WarningIcon() {
  QImage image(48, 48, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath tri;
  tri.moveTo(24, 4);
  tri.lineTo(45, 42);
  tri.lineTo(3, 42);
  tri.closeSubpath();
  p.setPen(QPen(QColor(0xb4, 0x53, 0x09), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(QColor(0xf5, 0x9e, 0x0b));
  p.drawPath(tri);
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  p.drawRoundedRect(QRectF(21.5, 15, 5, 16), 2.5, 2.5);
  p.drawEllipse(QPointF(24, 36), 2.8, 2.8);
  return image;
}

// ---- skins ---------------------------------------------------------------------------

struct TSkinArt {
  // The subfolder under sounds/ that WriteSkin writes this skin's files to.
  const char* Folder;
  int Width, Height;
  QColor Header, HeaderEnd;   // the title band
  int HeaderHeight;
  QColor Side, SideEnd;       // the left column
  int SideWidth;
  QColor Body;                // behind the pages and the title
  QColor Bottom;              // the band of the bottom buttons
  // The y at which the bottom band begins; the side column is filled from HeaderHeight down to it.
  int BottomTop;
  QRect Card;                 // the pale card behind the wizard pages
  QPoint Min, Close;          // where the window buttons sit (none: -1)
  QPoint BottomButton;        // a point of the bottom band where buttons sit
  bool DarkButtons;           // light captions over dark, see-through corners
  QColor Accent;
};

// res3 has Min and Close at -1, which WriteSkin replaces with fixed points when it cuts
// window-button backdrops, and it is the only skin with DarkButtons set.
const std::array<TSkinArt, 4> Skins{{
    // res: the designed layout.
    {"res", 772, 547, QColor(0x1e, 0x3a, 0x8a), QColor(0x25, 0x63, 0xeb), 36, QColor(0xe8, 0xee, 0xfb),
     QColor(0xdb, 0xe4, 0xf7), 192, QColor(0xf5, 0xf7, 0xfa), QColor(0xe9, 0xed, 0xf3), 500,
     QRect(197, 68, 565, 428), QPoint(696, 4), QPoint(728, 4), QPoint(40, 510), false, QColor(0x25, 0x63, 0xeb)},
    // res1: the wide layout, a dark side column.
    {"res1", 840, 610, QColor(0x11, 0x18, 0x27), QColor(0x1f, 0x29, 0x37), 32, QColor(0x11, 0x18, 0x27),
     QColor(0x1e, 0x29, 0x3b), 228, QColor(0xf3, 0xf4, 0xf6), QColor(0xe5, 0xe7, 0xeb), 556,
     QRect(234, 104, 596, 444), QPoint(766, 3), QPoint(794, 3), QPoint(25, 566), false, QColor(0x0d, 0x94, 0x88)},
    // res2: the designed layout in green.
    {"res2", 772, 547, QColor(0x06, 0x5f, 0x46), QColor(0x05, 0x96, 0x69), 38, QColor(0xe7, 0xf6, 0xef),
     QColor(0xd6, 0xef, 0xe3), 192, QColor(0xf6, 0xfa, 0xf8), QColor(0xe6, 0xef, 0xea), 503,
     QRect(192, 68, 570, 431), QPoint(696, 6), QPoint(728, 4), QPoint(40, 513), false, QColor(0x05, 0x96, 0x69)},
    // res3: no window buttons of its own, light captions on a dark frame.
    {"res3", 772, 547, QColor(0xee, 0xf2, 0xff), QColor(0xe0, 0xe7, 0xff), 74, QColor(0x1e, 0x29, 0x3b),
     QColor(0x0f, 0x17, 0x2a), 195, QColor(0xee, 0xf2, 0xff), QColor(0x1e, 0x29, 0x3b), 505,
     QRect(199, 70, 563, 430), QPoint(-1, -1), QPoint(-1, -1), QPoint(10, 515), true, QColor(0x63, 0x66, 0xf1)},
}};

// Drawn in layers, each covering the ones before: body colour, side column, title band with a
// 2-pixel accent line at its foot, the shadowed card, the bottom band with its top line, then
// rings clipped to the side column. RGB32 with no alpha, since it is saved as a 24-bit BMP.
QImage SkinMain(const TSkinArt& s) {
  QImage image(s.Width, s.Height, QImage::Format_RGB32);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillRect(image.rect(), s.Body);
  // Left column.
  QLinearGradient side(0, 0, 0, s.Height);
  side.setColorAt(0, s.Side);
  side.setColorAt(1, s.SideEnd);
  p.fillRect(QRect(0, s.HeaderHeight, s.SideWidth, s.BottomTop - s.HeaderHeight), side);
  // Title band; window buttons are cut from it, so it is flat where they sit.
  QLinearGradient header(0, 0, s.Width, 0);
  header.setColorAt(0, s.Header);
  header.setColorAt(0.55, s.HeaderEnd);
  header.setColorAt(1, s.HeaderEnd);
  p.fillRect(QRect(0, 0, s.Width, s.HeaderHeight), header);
  // For res, with a header 36 high, the accent line covers rows 34 and 35.
  p.fillRect(QRect(0, s.HeaderHeight - 2, s.Width, 2), s.Accent);
  // The card behind the pages.
  p.setPen(QPen(QColor(0, 0, 0, 18), 1));
  p.setBrush(QColor(0, 0, 0, 10));
  // The card's shadow is the card shifted 2 pixels down at low alpha, drawn first so the white
  // card covers all of it but the lower edge.
  p.drawPath(Rounded(QRectF(s.Card).translated(0, 2), 10));
  p.setPen(QPen(QColor(0xd9, 0xde, 0xe7), 1));
  p.setBrush(Qt::white);
  // Inset by half a pixel so the 1-pixel border lands on whole pixels inside Card.
  p.drawPath(Rounded(QRectF(s.Card).adjusted(0.5, 0.5, -0.5, -0.5), 10));
  // Bottom band.
  p.fillRect(QRect(0, s.BottomTop, s.Width, s.Height - s.BottomTop), s.Bottom);
  p.fillRect(QRect(0, s.BottomTop, s.Width, 1), s.DarkButtons ? s.Accent : QColor(0xd1, 0xd5, 0xdb));
  // Faint rings in the left column's lower part.
  p.setPen(QPen(s.DarkButtons || s.Side.lightness() < 100 ? QColor(255, 255, 255, 16) : QColor(255, 255, 255, 120), 14));
  p.setBrush(Qt::NoBrush);
  // Clipped to the side column, so the 14-pixel strokes of the circles centred near its lower left
  // reach neither the bottom band nor past the column.
  p.setClipRect(QRect(0, s.HeaderHeight, s.SideWidth, s.BottomTop - s.HeaderHeight));
  p.drawEllipse(QPointF(s.SideWidth * 0.15, s.BottomTop - 20), 120, 120);
  p.drawEllipse(QPointF(s.SideWidth * 0.15, s.BottomTop - 20), 70, 70);
  return image;
}

// A picture cut from the skin where a button sits, so that its corners blend.
QImage Backdrop(const QImage& main, QPoint at, QSize size) {
  // RGB32 gives an opaque copy that can be painted on and saved as BMP.
  return main.copy(QRect(at, size)).convertToFormat(QImage::Format_RGB32);
}

// state 0 is plain, 1 hovered, 2 pressed; the 28x24 image is cut from the title band at at, so
// only the hover shape and the glyph are new.
QImage WindowButton(const TSkinArt& s, const QImage& main, QPoint at, bool close, int state) {
  QImage image = Backdrop(main, at, QSize(28, 24));
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  // Only res3's title band is lighter than 160.
  const bool lightBand = s.Header.lightness() > 160;
  if (state > 0) {
    // Minimise hovers in translucent white on dark bands and translucent black on light ones;
    // close hovers in red on both.
    QColor hover = close ? QColor(0xdc, 0x26, 0x26) : QColor(255, 255, 255, lightBand ? 0 : 45);
    if (!close && lightBand) hover = QColor(0, 0, 0, 30);
    // Pressed overrides both: a darker red for close and a stronger white for minimise, on light
    // bands too.
    if (state == 2) hover = close ? QColor(0xb9, 0x1c, 0x1c) : QColor(255, 255, 255, 80);
    p.setPen(Qt::NoPen);
    p.setBrush(hover);
    p.drawRoundedRect(QRectF(1, 1, 26, 22), 5, 5);
  }
  // Hovered and pressed buttons always use white ink, which stays readable on the red and on the
  // filled hover.
  const QColor ink = lightBand && state == 0 ? QColor(0x1f, 0x29, 0x37) : Qt::white;
  p.setPen(QPen(ink, 1.8, Qt::SolidLine, Qt::RoundCap));
  if (close) {
    p.drawLine(QPointF(9.5, 7.5), QPointF(18.5, 16.5));
    p.drawLine(QPointF(18.5, 7.5), QPointF(9.5, 16.5));
  } else {
    p.drawLine(QPointF(9, 15.5), QPointF(19, 15.5));
  }
  return image;
}

// The key colour of see-through corners: the picture's bottom-left pixel.
const QColor KeyColour(0xff, 0x00, 0xff);

// States 0 to 3 become files bottom_1 to bottom_4, and state 3 uses muted colours in both
// branches. Light skins cut the backdrop from the bottom band; DarkButtons skins start from a
// canvas filled with KeyColour, so everything outside the pill carries the key colour.
QImage BottomButton(const TSkinArt& s, const QImage& main, int state) {
  const QSize size(90, 30);
  QImage image = s.DarkButtons ? QImage(size, QImage::Format_RGB32) : Backdrop(main, s.BottomButton, size);
  if (s.DarkButtons) image.fill(KeyColour);
  QPainter p(&image);
  // Keyed corners need hard edges, or the blend with the key colour shows.
  p.setRenderHint(QPainter::Antialiasing, !s.DarkButtons);
  QRectF pill(0.5, 0.5, 89, 29);
  // Pressed pills drop half a pixel.
  if (state == 2) pill.translate(0, 0.5);
  QColor fill, border;
  if (s.DarkButtons) {
    const QColor base(0x33, 0x41, 0x55);
    fill = state == 0 ? base : state == 1 ? s.Accent : state == 2 ? s.Accent.darker(130) : QColor(0x28, 0x32, 0x44);
    border = state == 3 ? QColor(0x47, 0x55, 0x69) : QColor(0x94, 0xa3, 0xb8);
  } else {
    fill = state == 0 ? QColor(Qt::white) : state == 1 ? QColor::fromHsv(s.Accent.hsvHue(), 25, 255)
         : state == 2 ? QColor::fromHsv(s.Accent.hsvHue(), 60, 230) : QColor(0xf3, 0xf4, 0xf6);
    border = state == 3 ? QColor(0xe5, 0xe7, 0xeb) : state == 0 ? QColor(0xc4, 0xc9, 0xd2) : s.Accent;
  }
  p.setPen(QPen(border, 1));
  p.setBrush(fill);
  p.drawPath(Rounded(pill, 8));
  // Forces the bottom-left pixel to the key even where the pill's edge touched it, since that
  // pixel names the key colour.
  if (s.DarkButtons) image.setPixelColor(0, size.height() - 1, KeyColour);
  return image;
}

// A transparent 260x30 strip: an accent square holding the play mark, with the caption beside it;
// the ink and the square's tint follow whether the title band is light.
QImage TopLogo(const TSkinArt& s) {
  QImage image(260, 30, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  const bool light = s.Header.lightness() > 160;
  const QColor ink = light ? QColor(0x1e, 0x29, 0x3b) : QColor(Qt::white);
  p.setPen(Qt::NoPen);
  // lighter(100) leaves the colour as it is, so light bands get the plain accent and dark ones an
  // accent 40% lighter.
  p.setBrush(s.Accent.lighter(light ? 100 : 140));
  p.drawPath(Rounded(QRectF(2, 3, 24, 24), 6));
  DrawPlayMark(p, QRectF(6, 7, 16, 16), Qt::white);
  p.setPen(ink);
  p.setFont(UiFont(15, QFont::DemiBold));
  p.drawText(QRectF(34, 0, 226, 30), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("Media Converter"));
  return image;
}

// In the layout with light captions the version and more-tools labels sit
// over this picture (74 to 116 pixels from its top): the disc stays above
// them and the words below.
QImage LeftLogo(const TSkinArt& s, QSize size) {
  // With DarkButtons the disc is 68 pixels at the very top and the words start at 124; otherwise
  // an 88-pixel disc sits 10 pixels down and the words start at 108.
  const bool roomForLabels = s.DarkButtons;
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  const bool dark = s.Side.lightness() < 100;
  const QRectF disc = roomForLabels ? QRectF(size.width() / 2.0 - 34, 0, 68, 68)
                                    : QRectF(size.width() / 2.0 - 44, 10, 88, 88);
  const qreal textTop = roomForLabels ? 124 : 108;
  QRadialGradient glow(disc.center(), 60);
  glow.setColorAt(0, s.Accent.lighter(dark ? 120 : 150));
  glow.setColorAt(1, s.Accent);
  p.setPen(Qt::NoPen);
  p.setBrush(glow);
  p.drawEllipse(disc);
  // Insets in fractions of the disc keep both sizes in proportion: in the 88-pixel disc the arrows
  // sit about 12 pixels in with a 5-pixel pen, and the play mark fills the middle 28 pixels.
  const qreal inset = disc.width() * 0.14, core = disc.width() * 0.34;
  DrawArrowsCycle(p, disc.adjusted(inset, inset, -inset, -inset), QColor(255, 255, 255, 230), disc.width() / 17.6);
  DrawPlayMark(p, disc.adjusted(core, core, -core, -core), Qt::white);
  p.setPen(dark ? QColor(0xe2, 0xe8, 0xf0) : QColor(0x1e, 0x29, 0x3b));
  p.setFont(UiFont(14, QFont::Bold));
  p.drawText(QRectF(0, textTop, size.width(), 20), Qt::AlignCenter, QStringLiteral("Convert"));
  p.setFont(UiFont(11));
  p.setPen(dark ? QColor(0x94, 0xa3, 0xb8) : QColor(0x47, 0x55, 0x69));
  // The explicit break plus word wrap keeps both lines within the width passed in, which WriteSkin
  // sets to 24 less than SideWidth.
  p.drawText(QRectF(0, textTop + 20, size.width(), 36), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap,
             QStringLiteral("video and audio\nfor every player"));
  return image;
}

// A small monitor on a stand in the skin's accent; download adds a down arrow beside the play
// mark, convert shows the play mark, the cycle arrows and a note.
QImage ModePicture(const TSkinArt& s, bool download) {
  QImage image(96, 80, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient g(0, 0, 96, 80);
  g.setColorAt(0, s.Accent.lighter(130));
  g.setColorAt(1, s.Accent);
  p.setPen(Qt::NoPen);
  p.setBrush(g);
  p.drawPath(Rounded(QRectF(4, 4, 88, 58), 9));
  p.setBrush(QColor(0x33, 0x41, 0x55));
  p.drawRect(QRectF(40, 62, 16, 8));
  p.drawPath(Rounded(QRectF(28, 70, 40, 5), 2.5));
  if (download) {
    DrawPlayMark(p, QRectF(14, 13, 40, 40), Qt::white);
    DrawArrowDown(p, QRectF(58, 16, 26, 34), Qt::white);
  } else {
    DrawPlayMark(p, QRectF(12, 14, 30, 30), Qt::white);
    DrawArrowsCycle(p, QRectF(46, 12, 36, 36), Qt::white, 3.5);
    DrawNote(p, QRectF(54, 21, 20, 20), Qt::white);
  }
  return image;
}

// main.bmp is drawn first because the window and bottom buttons are cut from it; then come three
// min and close states, four bottom states and the PNG pictures. File numbers are state + 1, so
// min_1.bmp is state 0.
void WriteSkin(const TSkinArt& s) {
  const QString dir = QStringLiteral("sounds/") + QString::fromLatin1(s.Folder) + "/";
  const QImage main = SkinMain(s);
  Save(main, dir + "main.bmp");
  for (int state = 0; state < 3; ++state) {
    // Skins without window buttons (-1) still get min and close files, cut from fixed points near
    // the top right.
    const QPoint min = s.Min.x() >= 0 ? s.Min : QPoint(700, 4);
    const QPoint close = s.Close.x() >= 0 ? s.Close : QPoint(732, 4);
    Save(WindowButton(s, main, min, false, state), dir + QString("min_%1.bmp").arg(state + 1));
    Save(WindowButton(s, main, close, true, state), dir + QString("close_%1.bmp").arg(state + 1));
  }
  for (int state = 0; state < 4; ++state)
    Save(BottomButton(s, main, state), dir + QString("bottom_%1.bmp").arg(state + 1));
  Save(TopLogo(s), dir + "toplogo.png");
  // 24 pixels narrower than the side column and 170 high.
  Save(LeftLogo(s, QSize(s.SideWidth - 24, 170)), dir + "leftlogo.png");
  Save(ModePicture(s, true), dir + "downloadyoutube.png");
  Save(ModePicture(s, false), dir + "youtubeconvert.png");
}

// ---- sounds --------------------------------------------------------------------------

void WriteWav(const QString& relative, const std::vector<std::int16_t>& samples, int rate) {
  // Builds a mono 16-bit PCM WAV with a 44-byte header in memory, written little-endian by the
  // byte-wise u32 and u16 lambdas whatever the host's byte order, then writes it in one call.
  QByteArray data;
  auto u32 = [&](std::uint32_t v) { for (int i = 0; i < 4; ++i) data.append(char((v >> (8 * i)) & 0xff)); };
  auto u16 = [&](std::uint16_t v) { data.append(char(v & 0xff)); data.append(char(v >> 8)); };
  const std::uint32_t bytes = std::uint32_t(samples.size() * 2);
  data.append("RIFF");
  // The RIFF size counts everything after this field: 36 header bytes plus the sample bytes.
  u32(36 + bytes);
  data.append("WAVEfmt ");
  u32(16);
  u16(1);            // PCM
  u16(1);            // mono
  u32(std::uint32_t(rate));
  // The byte rate is rate times 2 bytes per frame, 88200 at 44100 Hz; the next two fields are a
  // block align of 2 and 16 bits per sample.
  u32(std::uint32_t(rate * 2));
  u16(2);
  u16(16);
  data.append("data");
  u32(bytes);
  // Casting to uint16_t keeps the two's-complement bits, so negative samples are written as they
  // are.
  for (std::int16_t s : samples) u16(std::uint16_t(s));
  const QString path = Root + "/" + relative;
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  // A failed open or a short write is reported; QFile closes the file when it goes out of scope.
  if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size())
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
}

// Start and Length in seconds, Frequency in Hz, Level as a linear amplitude before clamping.
struct TNote {
  double Start, Length, Frequency, Level;
};

// Soft bell-like notes: a sine with a quieter octave, quick attack, slow decay.
std::vector<std::int16_t> Render(const std::vector<TNote>& notes, double seconds, int rate) {
  // The mix length is fixed by seconds; the bound in the inner loop cuts off any note that reaches
  // past it.
  std::vector<double> mix(std::size_t(seconds * rate), 0.0);
  for (const TNote& n : notes) {
    const std::size_t first = std::size_t(n.Start * rate);
    const std::size_t count = std::size_t(n.Length * rate);
    for (std::size_t i = 0; i < count && first + i < mix.size(); ++i) {
      const double t = double(i) / rate;
      // The attack reaches full level in 8 ms and the release falls to zero over the last 30 ms,
      // so notes neither start nor stop with a jump; the exponential decay leaves about 1% of the
      // level after one second (exp(-4.5)).
      const double attack = std::min(1.0, t / 0.008);
      const double release = std::min(1.0, (n.Length - t) / 0.03);
      const double env = attack * release * std::exp(-t * 4.5);
      // Overlapping notes add up, and the sum may pass 1; the partial at twice the frequency is a
      // quarter as loud.
      mix[first + i] += n.Level * env *
                        (std::sin(2 * M_PI * n.Frequency * t) + 0.25 * std::sin(4 * M_PI * n.Frequency * t));
    }
  }
  std::vector<std::int16_t> out(mix.size());
  for (std::size_t i = 0; i < mix.size(); ++i)
    out[i] = std::int16_t(std::lround(std::clamp(mix[i], -1.0, 1.0) * 30000));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  // Selects the offscreen platform so the generator runs without a display; it must come before
  // QGuiApplication, which reads the variable when it is constructed.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  // A missing argument exits with 2.
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <resources folder>\n", argv[0]);
    return 2;
  }
  Root = QString::fromLocal8Bit(argv[1]);

  QStringList qrc;
  for (std::size_t i = 0; i < IconNames.size(); ++i) {
    // File names are the icon names in lower case, so "AMainIcon" becomes icons/amainicon.png; the
    // same paths are collected for converter.qrc.
    const QString name = QString::fromLatin1(IconNames[i]).toLower();
    Save(Icon(int(i), 128), "icons/" + name + ".png");
    qrc << "icons/" + name + ".png";
  }
  // The program's own icon for editions with none of their own.
  Save(Icon(0, 128), "icons/default.png");
  qrc << "icons/default.png";

  // 24 formats times 4 states give 96 format buttons; the class loop below adds 3 times 4, giving
  // 12 more.
  for (const TFormatArt& art : Formats)
    for (int state = 0; state < 4; ++state) {
      const QString file = QString("buttons/format_%1_%2.png").arg(QString::fromLatin1(art.File),
                                                                    QString::fromLatin1(StateNames[state]));
      Save(FormatButton(art, TState(state)), file);
      qrc << file;
    }
  // These names go into the file names, while ClassButton's own labels give the captions; both are
  // indexed by kind 0 to 2.
  static const std::array<const char*, 3> classes{"video", "device", "audio"};
  for (int kind = 0; kind < 3; ++kind)
    for (int state = 0; state < 4; ++state) {
      const QString file = QString("buttons/class_%1_%2.png").arg(QString::fromLatin1(classes[kind]),
                                                                   QString::fromLatin1(StateNames[state]));
      Save(ClassButton(kind, TState(state)), file);
      qrc << file;
    }
  Save(WarningIcon(), "buttons/failedadd.png");
  qrc << "buttons/failedadd.png";

  // Skin files are not added to the qrc list, so they stay loose files under sounds/.
  for (const TSkinArt& skin : Skins) WriteSkin(skin);

  const int rate = 44100;
  // Done: a rising major arpeggio. Fail: two low falling notes.
  WriteWav("sounds/done.wav",
           Render({{0.0, 0.5, 784.0, 0.32}, {0.12, 0.5, 987.8, 0.3}, {0.24, 0.8, 1318.5, 0.3}}, 1.1, rate), rate);
  // Both sounds last 1.1 seconds at 44100 Hz, about 48510 samples each.
  WriteWav("sounds/fail.wav", Render({{0.0, 0.45, 392.0, 0.42}, {0.22, 0.8, 293.7, 0.45}}, 1.1, rate), rate);

  // The qrc lists the icons, the format and class buttons and the warning icon in the order they
  // were written; if it cannot be opened, the run still returns 0.
  QFile qrcFile(Root + "/converter.qrc");
  if (qrcFile.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    QTextStream out(&qrcFile);
    // The prefix "/" makes each listed file available as ":/<path>" in the program.
    out << "<!DOCTYPE RCC>\n<RCC version=\"1.0\">\n<qresource prefix=\"/\">\n";
    for (const QString& file : qrc) out << "  <file>" << file << "</file>\n";
    out << "</qresource>\n</RCC>\n";
  }
  return 0;
}
