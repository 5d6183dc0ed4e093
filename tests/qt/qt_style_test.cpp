/*
 * Checks how the program's colour, font and text values map to Qt. TColor keeps red in the low
 * byte and is byte-swapped into QRgb. Values with 0xFF in the top byte are system colours, read
 * from the application palette when ToQColor is called. The palette tests install their own
 * palette and put the saved one back at the end. TextColour is checked for keeping fixed text
 * readable on faces that follow the desktop, ToQFont for hints, pixel sizes and styles, and
 * ToQString for keeping every byte.
 */
#include <gtest/gtest.h>

#include <QFontInfo>
#include <QGuiApplication>
#include <QPalette>
#include <QFontMetrics>

#include "platform/qt/qt_style.h"

namespace kestovane::qt {
namespace {

// One colour case: a label printed on failure, the input value and the expected RGB without alpha.
struct ColorCase {
  const char* what;
  TColor color;
  QRgb expected;
};

TEST(QtStyle, ColoursMapFixedAndSystemValues) {
  // 0x00123456 becoming 0x563412 shows the whole swap: 0x56 moves from the low byte to red and
  // 0x12 from the third byte to blue. A system index with no palette role still gets one fixed
  // colour, and an unknown index falls back to silver.
  const ColorCase cases[] = {
      {.what = "black", .color = clBlack, .expected = 0x000000},
      {.what = "red is the low byte", .color = clRed, .expected = 0xff0000},
      {.what = "green", .color = clGreen, .expected = 0x008000},
      {.what = "blue is the third byte", .color = 0xFF0000 & 0x00FF0000, .expected = 0x0000ff},
      {.what = "mixed bytes", .color = 0x00123456, .expected = 0x563412},
      {.what = "silver", .color = clSilver, .expected = 0xc0c0c0},
      {.what = "white", .color = clWhite, .expected = 0xffffff},
      {.what = "system colour without a palette role", .color = 0xFF000001, .expected = 0x3a6ea5},
      {.what = "unknown system colour", .color = 0xFF0000EE, .expected = 0xc0c0c0},
  };
  // The alpha byte is masked off, so only the red, green and blue bytes are compared.
  for (const auto& c : cases) EXPECT_EQ(ToQColor(c.color).rgb() & 0xffffff, c.expected) << c.what;
}

TEST(QtStyle, SystemColoursAreTheDesktopPalettes) {
  struct Case {
    const char* what;
    TColor color;
    QPalette::ColorGroup group;
    QPalette::ColorRole role;
  } cases[] = {
      {"button face: the face of windows", clBtnFace, QPalette::Active, QPalette::Window},
      {"window: the face of lists", clWindow, QPalette::Active, QPalette::Base},
      {"window text", clWindowText, QPalette::Active, QPalette::WindowText},
      {"button text", 0xFF000012, QPalette::Active, QPalette::ButtonText},
      {"highlight", 0xFF00000D, QPalette::Active, QPalette::Highlight},
      {"grey text", 0xFF000011, QPalette::Disabled, QPalette::WindowText},
  };
  // A palette of its own, so that no two roles could be mixed up unseen.
  const QPalette saved = QGuiApplication::palette();
  // Colours step with n: the first case gets (10, 200, 0) and the sixth (110, 125, 15). Roles not
  // listed keep the colours of a default-constructed palette.
  QPalette distinct;
  int n = 0;
  // The comma operator sets the colour and advances n in one loop statement.
  for (const auto& c : cases) distinct.setColor(c.group, c.role, QColor(10 + 20 * n, 200 - 15 * n, 3 * n)), ++n;
  QGuiApplication::setPalette(distinct);
  // The palette is installed first because ToQColor reads it at call time. EXPECT failures do not
  // leave the test, so the restore below still runs.
  for (const auto& c : cases) EXPECT_EQ(ToQColor(c.color), distinct.color(c.group, c.role)) << c.what;
  QGuiApplication::setPalette(saved);
}

TEST(QtStyle, FixedTextOnAFaceThatFollowsTheDesktopStaysReadable) {
  // What the face actually shows on screen, passed as TextColour's third argument.
  const QColor dark(0x2d, 0x2d, 0x2d), light(0xf0, 0xf0, 0xf0);
  const QPalette saved = QGuiApplication::palette();
  // Only WindowText changes, to a light grey as a dark desktop gives; paletteText below is that
  // same value.
  QPalette darkDesktop = saved;
  darkDesktop.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
  QGuiApplication::setPalette(darkDesktop);
  const QColor paletteText(0xee, 0xee, 0xee);
  struct Case {
    const char* what;
    TColor text, background;
    QColor shown;
    QColor expected;
  } cases[] = {
      {"black on a light face stays black", clBlack, clBtnFace, light, QColor(0, 0, 0)},
      {"black on a dark face takes the palette's text", clBlack, clBtnFace, dark, paletteText},
      {"red on a dark face stays red", clRed, clBtnFace, dark, QColor(255, 0, 0)},
      {"black on fixed silver is the design", clBlack, clSilver, QColor(0xc0, 0xc0, 0xc0), QColor(0, 0, 0)},
      {"a system text colour is the palette's", clWindowText, clBtnFace, dark, paletteText},
  };
  // Only fixed black, on a face that follows the desktop and shows dark, gives way to the
  // palette's text. Coloured text, a fixed background or a system text colour keeps its normal
  // mapping.
  for (const auto& c : cases) EXPECT_EQ(TextColour(c.text, c.background, c.shown), c.expected) << c.what;
  // Restores the desktop palette for later tests.
  QGuiApplication::setPalette(saved);
}

// The expected style hint, pixel size and each style flag; the flags default to off.
struct FontCase {
  const char* what;
  TFont font;
  QFont::StyleHint hint;
  int pixels;
  bool bold = false, italic = false, underline = false, strikeOut = false;
};

// A positive height is a cell height and gives fewer pixels (32 gives 24). A negative height is
// the pixel size itself. Zero or an empty font gives 11 pixels. Times maps to serif, Courier to
// monospace, and unknown names to sans serif.
TEST(QtStyle, FontsMapToFamiliesOfTheSameKind) {
  const FontCase cases[] = {
      {.what = "default", .font = {}, .hint = QFont::SansSerif, .pixels = 11},
      {.what = "Tahoma cell height", .font = {.name = "Tahoma", .height = 32}, .hint = QFont::SansSerif,
       .pixels = 24},
      {.what = "Times bold", .font = {.name = "Times", .height = -40, .style = fsBold}, .hint = QFont::Serif,
       .pixels = 40, .bold = true},
      {.what = "Courier", .font = {.name = "Courier", .height = -11}, .hint = QFont::Monospace, .pixels = 11},
      {.what = "every style",
       .font = {.height = -16, .style = fsBold | fsItalic | fsUnderline | fsStrikeOut},
       .hint = QFont::SansSerif, .pixels = 16, .bold = true, .italic = true, .underline = true,
       .strikeOut = true},
      {.what = "unknown name", .font = {.name = "Wingdings", .height = -12}, .hint = QFont::SansSerif,
       .pixels = 12},
      {.what = "platform default height", .font = {.height = 0}, .hint = QFont::SansSerif, .pixels = 11},
  };
  for (const auto& c : cases) {
    const QFont f = ToQFont(c.font);
    EXPECT_EQ(f.styleHint(), c.hint) << c.what;
    EXPECT_EQ(f.pixelSize(), c.pixels) << c.what;
    EXPECT_EQ(f.bold(), c.bold) << c.what;
    EXPECT_EQ(f.italic(), c.italic) << c.what;
    EXPECT_EQ(f.underline(), c.underline) << c.what;
    EXPECT_EQ(f.strikeOut(), c.strikeOut) << c.what;
  }
}

// QFontInfo describes the font the system actually resolved, so this checks that a fixed-pitch
// family was found, not just that the hint was set.
TEST(QtStyle, CourierResolvesToAFixedPitchFont) {
  EXPECT_TRUE(QFontInfo(ToQFont({.name = "Courier", .height = -11})).fixedPitch());
  EXPECT_FALSE(QFontInfo(ToQFont({.name = "MS Sans Serif", .height = -11})).fixedPitch());
}

TEST(QtStyle, DesignedTextsFitTheirDesignedBoxes) {
  // The longest progress text in the 130-pixel panel of the default font,
  // and the widest result line in its 484-pixel label.
  EXPECT_LE(QFontMetrics(ToQFont({})).horizontalAdvance("Program 00128 (00080)"), 126);
  // Both widths come from QFontMetrics on the mapped font, so they depend on the fonts installed
  // where the tests run.
  EXPECT_LE(QFontMetrics(ToQFont({.height = -24, .style = fsBold})).horizontalAdvance(" Incompatible Bootloader !! "),
            484);
}

TEST(QtStyle, TextsKeepEveryByte) {
  // Plain ASCII passes unchanged, leading and trailing spaces included.
  EXPECT_EQ(ToQString(" Program Ok "), QStringLiteral(" Program Ok "));
  // Two valid two-byte UTF-8 sequences decode to their two characters.
  EXPECT_EQ(ToQString("Gr\xc3\xb6\xc3\x9f" "e"), QStringLiteral(u"Größe"));
  // Not UTF-8: read as single-byte text rather than replaced.
  EXPECT_EQ(ToQString("25\xb0" "C"), QStringLiteral(u"25°C"));
  // A UTF-8 lead byte cut off at the end is not valid, so 0xc3 is read as the single-byte
  // character Ã.
  EXPECT_EQ(ToQString("cut \xc3"), QStringLiteral(u"cut Ã"));
  // An embedded zero byte is kept: the length comes from the std::string, not from the first NUL.
  EXPECT_EQ(ToQString(std::string("a\0b", 3)).size(), 3);
}

}  // namespace
}  // namespace kestovane::qt
