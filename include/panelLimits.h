#pragma once

#include <QString>

// What the window keeps and shows of the panel's data, each far above what a real panel sends: a reply
// within its byte cap may still hold a text or a list that would cost the window seconds to lay out.
// Past a limit the rest is dropped, and the page shows that something was cut.
namespace PanelLimit {
// Characters of text, markup aside.
inline constexpr int NoticeText = 10000;    // one announcement
inline constexpr int MessageText = 20000;   // one ticket message
inline constexpr int Name = 200;            // a plan, node, payment method or ticket title
inline constexpr int Code = 64;             // an invite code
inline constexpr int Version = 32;          // a version string of the version file

// Entries kept of a list.
inline constexpr int ConversationMessages = 500; // the newest of one ticket's conversation
// A store plan is a row for each period it offers (up to five), and the store makes all its rows at once:
// about half a millisecond each. Fifty plans keep that within a quarter of a second.
inline constexpr int StorePlans = 50;
inline constexpr int PaymentMethods = 50;
inline constexpr int PlanDiscounts = 50; // the period offers of one store plan
inline constexpr int Notices = 500;
inline constexpr int Tickets = 1000;
inline constexpr int UserPlans = 50;
inline constexpr int PlanNodes = 5000;

// The mark a cut text ends with.
inline constexpr QChar CutMark = QChar(0x2026);

// `text` cut to `limit` characters, the last of them the cut mark; a surrogate pair is never split.
inline QString cutText(const QString& text, int limit) {
    if (text.size() <= limit)
        return text;
    qsizetype keep = limit - 1;
    if (keep > 0 && text.at(keep - 1).isHighSurrogate())
        --keep;
    return text.left(keep) + CutMark;
}
} // namespace PanelLimit
