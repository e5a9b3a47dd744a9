#pragma once

#include <QString>

// Panel markup as a scanner of this app's own reads it, before Qt's HTML reader or writer sees it. Qt's
// writer goes through nested tables recursively and overflows the stack on deep enough markup, its
// reader slows with the square of the depth, and its layout of nested tables doubles in cost with each
// level; so markup nested deeper, or holding more elements, than a notice needs is only shown as its
// text. Within the bounds, Qt reads the markup as the scanner wrote it again (every element closed
// where the scanner closed it, attribute values quoted, comments gone), not Qt's own reading of the
// original's broken parts (a quoted attribute name, say, which it takes for one word).
namespace MarkupBound {

// Elements open at once (any element that holds others) and elements in all.
inline constexpr int MaxDepth = 24;
inline constexpr int MaxElements = 2000;
// Tables within tables, as Qt's reader builds them from the markup it was given.
inline constexpr int MaxTables = 3;

struct Reading {
    bool bounded = true;
    QString markup; // within the bounds: the markup written again
    QString text;   // the text alone, a line for each block
};

// Linear in the length of `html`, and no recursion.
Reading read(const QString& html);

} // namespace MarkupBound
