// The shared request handler must be gone before Qt tears itself down, even with a request in flight:
// the process then exits cleanly instead of destroying an access manager after the application object.
#include "fakepanel.h"
#include "networkHandler.h"
#include "utils.h"

#include <QApplication>
#include <QPointer>

#include <cstdio>

int main(int argc, char** argv) {
    QPointer<NetworkHandler> handler;
    QPointer<QNetworkAccessManager> manager;
    {
        QApplication app(argc, argv); // the kind of application object the program runs
        FakePanel panel;
        if (!panel.listen())
            return 2;
        panel.setReply("GET", "/pending", FakePanelReply::never());
        handler = NetworkHandler::getDirectInstance();
        manager = handler->accessManager();
        handler->request().url(panel.url("/pending")).getAsync(nullptr, nullptr, nullptr);
        if (!panel.waitForRequestCount(1))
            return 3;
        if (NetworkHandler::getDirectInstance() != handler)
            return 4;
    }
    if (handler || manager || AppScopedSingleton<NetworkHandler>::existing()) {
        std::fprintf(stderr, "the handler outlived the application object\n");
        return 1;
    }
    return 0;
}
