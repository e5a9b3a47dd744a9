// Any bytes as an announcement's markup: the scanner reads it in one pass, and what it writes again
// within the bounds reads back as the very same markup, within the bounds: nothing in it can be read as
// another structure, however the input was broken. The text it keeps stays within the limit, cut or not.
#include "markupBound.h"

#include <QString>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString html = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    // A small limit, so that the fuzzer reaches the cut.
    for (const int limit : {PanelLimit::NoticeText, 40}) {
        const MarkupBound::Reading reading = MarkupBound::read(html, limit);
        if (reading.text.size() > limit || (reading.cut && !reading.text.endsWith(PanelLimit::CutMark)))
            __builtin_trap();
        if (!reading.bounded) {
            if (!reading.markup.isEmpty())
                __builtin_trap();
            continue;
        }
        const MarkupBound::Reading again = MarkupBound::read(reading.markup, limit);
        if (!again.bounded || again.cut || again.markup != reading.markup)
            __builtin_trap();
    }
    return 0;
}
