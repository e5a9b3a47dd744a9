#pragma once

#include "panelLimits.h"

#include <QString>

// Panel markup as a scanner of this app's own reads it, before Qt's HTML reader or writer sees it. Qt's
// writer goes through nested tables recursively and overflows the stack on deep enough markup, its
// reader slows with the square of the depth, and its layout of nested tables doubles in cost with each
// level; so markup nested deeper, or holding more elements, than a notice needs is only shown as its
// text. Within the bounds, Qt reads the markup as the scanner wrote it again (every element closed
// where the scanner closed it, attribute values quoted, comments gone), not Qt's own reading of the
// original's broken parts (a quoted attribute name, say, which it takes for one word).
//
// What is shown of the text is bounded too: past the limit it is cut, inside the rewrite, and ends in
// the cut mark. Nor can the markup set what would hide the text or cost seconds to draw: style sheets
// and scripts go with their content, a style attribute keeps only colours, weights, decorations,
// alignment and a font size within reach, and the sizes of pictures and tables are clamped to the
// notice's width.
//
// Plain functions of strings: any thread may call them.
namespace MarkupBound {

// Elements open at once (any element that holds others) and elements in all.
inline constexpr int MaxDepth = 24;
inline constexpr int MaxElements = 2000;
// Attributes kept of one element.
inline constexpr int MaxAttributes = 32;
// Tables within tables, as Qt's reader builds them from the markup it was given.
inline constexpr int MaxTables = 3;
// The widest a notice shows its text (the popup is at most 360 wide, less its margins), and the highest
// a picture is shown.
inline constexpr int ShownWidth = 320;
inline constexpr int ShownHeight = 2 * ShownWidth;
// A font size in a style attribute, in pixels (points are held to the same sizes).
inline constexpr int MinFontPixels = 8;
inline constexpr int MaxFontPixels = 40;

struct Reading {
    bool bounded = true;
    bool cut = false; // the text went past the limit
    QString markup;   // within the bounds: the markup written again
    QString text;     // the text alone, a line for each block
};

// Linear in the length of `html`, and no recursion. Read again, the
// markup it writes gives the same reading.
Reading read(const QString& html, int textLimit = PanelLimit::NoticeText);

// `text` as markup that shows it as it is, a line for each of its lines.
QString plainMarkup(const QString& text);

// What a notice shows of the panel's `html`: the markup written again within the bounds, or else its
// text as markup. For a reply's content, before the window sees it.
QString shown(const QString& html, int textLimit = PanelLimit::NoticeText);

} // namespace MarkupBound
