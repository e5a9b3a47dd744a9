// Any bytes as an announcement's markup: the scanner reads it in one pass, and what it writes again
// within the bounds reads back as the very same markup, within the bounds: nothing in it can be read as
// another structure, however the input was broken.
#include "markupBound.h"

#include <QString>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString html = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const MarkupBound::Reading reading = MarkupBound::read(html);
    if (!reading.bounded) {
        if (!reading.markup.isEmpty())
            __builtin_trap();
        return 0;
    }
    const MarkupBound::Reading again = MarkupBound::read(reading.markup);
    if (!again.bounded || again.markup != reading.markup)
        __builtin_trap();
    return 0;
}
