// How the designed look (colours, fonts, texts) translates to Qt.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QStringList>
#include <string>

#include "platform/forms.h"

namespace kestovane::qt {

// A fixed colour 0x00BBGGRR as it stands, or a system colour 0xFF0000nn as
// the desktop's palette gives it (the classic value when the palette has no
// such role, or before an application exists).
QColor ToQColor(TColor color);

// Contrast ratio of two colours, 1 (same) to 21 (black on white).
double Contrast(const QColor& a, const QColor& b);
// Below this ratio a text is hard to read on its background.
inline constexpr double kMinimumTextContrast = 2.5;

// The colour a text is drawn in: as designed, except a fixed colour on a
// background that follows the desktop and has turned too close to it (black
// on a dark theme's face), which takes the palette's text colour instead.
QColor TextColour(TColor text, TColor background, const QColor& backgroundShown);

// The designed fonts are not on Linux: each maps to a family that is, of the
// same kind (sans-serif, serif, fixed pitch). Negative heights are character
// heights in pixels; positive ones are cell heights, of which the characters
// take about three quarters.
QFont ToQFont(const TFont& font);

// The families, in order of preference, a designed font name maps to.
QStringList FontFamilies(const std::string& name);

// The program's texts are 8-bit: UTF-8 when they are valid UTF-8, otherwise
// single-byte text of the Western code page, so no byte is lost or replaced.
QString ToQString(const std::string& text);

}  // namespace kestovane::qt
