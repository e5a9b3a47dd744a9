#pragma once

#include <QObject>

#include <functional>

// A synchronous call that waits in a local event loop keeps the window running, and with it the replies
// that end the session or replace a list a page shows. Applied there, such a change deletes delegates
// while the handler that started the call (a row's click, say) is still on the stack, and Qt aborts when
// that handler's own object goes. So every nested wait of the GUI thread opens a `Scope`, and every such
// change goes through `apply`: at once when no wait is open, otherwise once the outermost wait has
// returned and the handler that opened it has unwound.
namespace NestedWait {

// Held by a nested wait of the GUI thread for as long as it waits; elsewhere it does nothing.
class Scope {
public:
    Scope();
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

private:
    bool m_counted;
};

bool isOpen();

// Runs `change` now when no wait is open. Otherwise it runs from the event loop once no wait is open any
// more, after the changes that came before it, exactly once; it is dropped when `context` is gone by then.
void apply(QObject* context, std::function<void()> change);

} // namespace NestedWait
