#pragma once

#include <QString>

// Panel markup as a scanner of this app's own reads it, before Qt's HTML reader or writer sees it. Both
// work recursively through nested elements and die on deep enough markup, and Qt lays nested tables out
// at a cost that doubles with each level; so markup nested deeper, or holding more elements, than a
// notice needs is only shown as its text. Within the bounds, Qt reads the markup as the scanner wrote it
// again (every element closed where the scanner closed it, attribute values quoted, comments gone), so
// Qt's own way of reading broken markup cannot nest deeper than what was counted.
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
