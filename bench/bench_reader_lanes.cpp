// Small replies while a popup list is read: signed in against the fake panel in this process, the
// announcement handler fetches a popup list of 500 notices at their text limit (7.5 MB). The moment its
// reply has ended, another caller asks for five small replies (as sign-in's plan downloads do); for each,
// the time from its reply's end to its answer, and the popup list's own time from its reply's end to the
// handler's change. Then the same small replies with no popup list being read. Rounds given as the first
// argument (default 7).
#include "announcementHandler.h"
#include "authHandler.h"
#include "benchhome.h"
#include "credentialStore.h"
#include "fakepanel.h"
#include "memoryCredentialStore.h"
#include "networkHandler.h"
#include "panelseam.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkReply>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

const QString kList = QStringLiteral("/v1/public/announcement/list");
const QString kLogin = QStringLiteral("/v1/auth/login");
const QString kSmall = QStringLiteral("/small");
constexpr int kSmallReplies = 5;

FakePanelReply popupList() {
    QString text;
    while (text.size() < 15000)
        text += QStringLiteral("Lorem ipsum dolor sit amet, consectetur adipiscing elit. ");
    const QString content = QStringLiteral("<p>") + text.left(15000) + QStringLiteral("</p>");
    QJsonArray entries;
    for (int id = 1; id <= 500; ++id)
        entries.append(QJsonObject{{"id", id},
                                   {"title", QStringLiteral("News %1").arg(id)},
                                   {"content", content},
                                   {"show", true},
                                   {"pinned", false},
                                   {"popup", true},
                                   {"created_at", "1700000000"},
                                   {"updated_at", 1700000500}});
    return FakePanelReply::success(QJsonObject{{"total", entries.size()}, {"announcements", entries}});
}

QByteArray loadAverage() {
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().split(' ').value(0) : QByteArray("?");
}

struct Round {
    qint64 popupMs = -1;       // popup reply's end to the handler's change
    qint64 worstSmallMs = -1;  // the small replies' longest time from their end to their answer
};

// One round: the small replies asked for as the popup list's reply ends (or at once, without it).
Round measure(const FakePanel& panel, AnnouncementHandler* handler, AuthHandler* auth, bool withPopups) {
    QNetworkAccessManager* manager = NetworkHandler::getDirectInstance()->accessManager();
    QObject plans;
    QElapsedTimer clock;
    clock.start();
    Round round;
    qint64 popupEnded = -1;
    QHash<QString, qint64> ended;
    int answered = 0;
    // A plain event loop, as the window runs, left once every answer is in.
    QEventLoop loop;
    const auto settle = [&] {
        if (answered == kSmallReplies && (!withPopups || round.popupMs >= 0))
            loop.quit();
    };
    const auto askSmall = [&] {
        for (int i = 0; i < kSmallReplies; ++i) {
            const QString path = kSmall + QString::number(i);
            NetworkHandler::getDirectInstance()
                ->request()
                .url(panel.url(path))
                .getAsync(
                    &plans, [](const QByteArray& body) { return QJsonDocument::fromJson(body).isObject(); },
                    [&, path](bool) {
                        round.worstSmallMs = std::max(round.worstSmallMs, clock.elapsed() - ended.value(path));
                        ++answered;
                        settle();
                    },
                    [&](const NetworkError&) { ++answered, settle(); });
        }
    };
    const QMetaObject::Connection finished =
        QObject::connect(manager, &QNetworkAccessManager::finished, &plans, [&](QNetworkReply* reply) {
            const QString path = reply->url().path();
            if (path == kList) {
                popupEnded = clock.elapsed();
                askSmall();
            } else if (path.startsWith(kSmall)) {
                ended.insert(path, clock.elapsed());
            }
        });
    const QMetaObject::Connection changed =
        QObject::connect(handler, &AnnouncementHandler::popupAnnouncementsChanged, &plans,
                         [&] { round.popupMs = clock.elapsed() - popupEnded, settle(); });
    if (withPopups)
        emit auth->sessionRestored();
    else
        askSmall();
    QTimer giveUp;
    giveUp.setSingleShot(true);
    giveUp.callOnTimeout(&loop, [&] {
        std::fprintf(stderr, "a round did not end within 60 s\n");
        loop.quit();
    });
    giveUp.start(60000);
    loop.exec();
    QObject::disconnect(finished);
    QObject::disconnect(changed);
    return round;
}

} // namespace

int main(int argc, char** argv) {
    const BenchApplication app(argc, argv);
    if (!app.ready())
        return 1;
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 7;
    CredentialStore::install(std::make_unique<MemoryCredentialStore>());

    FakePanel panel;
    if (!panel.listen())
        return 2;
    const PanelSeam seam(panel);
    panel.setReply("GET", kList, popupList());
    for (int i = 0; i < kSmallReplies; ++i)
        panel.setReply("GET", kSmall + QString::number(i), FakePanelReply::success(QJsonObject{{"n", i}}));
    AuthHandler* auth = AuthHandler::getInstance();
    AnnouncementHandler handler;
    panel.enqueueReply("POST", kLogin, FakePanelReply::success(QJsonObject{{"token", "s1"}}));
    if (!auth->login(QStringLiteral("user@example.com"), QStringLiteral("pw")))
        return 3;
    // The popup fetch the sign-in started.
    if (!QTest::qWaitFor([&] { return handler.popupAnnouncementCount() > 0; }, 60000))
        return 4;

    std::printf("round  load  popup list read  small replies, worst wait (with it)  (without it)\n");
    for (int i = 1; i <= rounds; ++i) {
        const Round with = measure(panel, &handler, auth, true);
        const Round without = measure(panel, &handler, auth, false);
        std::printf("%5d  %4s  %12lld ms  %31lld ms  %9lld ms\n", i, loadAverage().constData(), with.popupMs,
                    with.worstSmallMs, without.worstSmallMs);
        std::fflush(stdout);
    }
    return 0;
}
