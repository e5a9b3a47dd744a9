/*
 * Keeps the tray icon, its menu and the stored close choice in step. The constructor loads the
 * choice first and builds the menu only when a tray exists; without one the choice still loads,
 * changes and saves, while the icon and menu pointers stay null. A choice made in the menu or by a
 * caller takes the same path through setCloseBehavior, which normalizes, saves, re-checks the menu
 * and then signals. The window itself is not touched here: showing it is left to whoever receives
 * the signal, and exiting ends the event loop.
 */
#include "trayHandler.h"

#include "appconstants.h"
#include "utils.h"

#include <QAction>
#include <QActionGroup>
#include <QCoreApplication>
#include <QMenu>

namespace {
const QString kDisplayName = QString::fromUtf8(kAppDisplayName);
const QString kSettingsKey = QStringLiteral("Tray/closeBehavior");
} // namespace

TrayHandler::TrayHandler(const QIcon& icon, QObject* parent)
    : TrayHandler(icon, QSystemTrayIcon::isSystemTrayAvailable(), parent) {}

TrayHandler::TrayHandler(const QIcon& icon, bool trayAvailable, QObject* parent)
    : QObject(parent) {
    // Comes before the early return so that the choice is known without a tray too, and before
    // updateMenuState(), which reads it.
    loadCloseBehavior();
    if (!trayAvailable)
        return;

    m_available = true;
    m_trayIcon = new QSystemTrayIcon(icon, this);
    // A QMenu takes only a widget as parent, and this object is none, so the destructor has to
    // delete it.
    m_trayMenu = new QMenu();

    m_openAction = m_trayMenu->addAction(QString());
    connect(m_openAction, &QAction::triggered, this, &TrayHandler::showWindowRequested);

    m_closeBehaviorMenu = m_trayMenu->addMenu(QString());
    m_closeBehaviorGroup = new QActionGroup(m_closeBehaviorMenu);
    m_closeBehaviorGroup->setExclusive(true);
    // The behavior is captured by value because the connection outlives the argument. triggered,
    // unlike toggled, does not fire on setChecked(), so updateMenuState() cannot loop back into
    // setCloseBehavior().
    const auto addChoice = [this](const QString& behavior) {
        QAction* action = m_closeBehaviorMenu->addAction(QString());
        action->setCheckable(true);
        m_closeBehaviorGroup->addAction(action);
        connect(action, &QAction::triggered, this, [this, behavior] { setCloseBehavior(behavior); });
        return action;
    };
    m_askAction = addChoice(QStringLiteral("ask"));
    m_trayChoiceAction = addChoice(QStringLiteral("tray"));
    m_exitChoiceAction = addChoice(QStringLiteral("exit"));

    m_trayMenu->addSeparator();
    m_exitAction = m_trayMenu->addAction(QString());
    connect(m_exitAction, &QAction::triggered, this, &TrayHandler::exitApplication);

    // Both need every action above to exist: the entries were added with empty texts and
    // unchecked.
    updateMenuLabels();
    updateMenuState();
    m_trayIcon->setContextMenu(m_trayMenu);
    connect(m_trayIcon, &QSystemTrayIcon::activated, this, &TrayHandler::onActivated);
    m_trayIcon->show();
}

TrayHandler::~TrayHandler() {
    // The icon is a child and outlives this body, so it lets go of the menu before the menu is
    // deleted.
    if (m_trayIcon) {
        m_trayIcon->hide();
        m_trayIcon->setContextMenu(nullptr);
    }
    delete m_trayMenu;
}

// Case and outer spaces are ignored: " Tray " gives "tray", while an empty or unknown text gives
// "ask".
QString TrayHandler::normalizeCloseBehavior(const QString& value) {
    const QString normalized = value.trimmed().toLower();
    if (normalized == QLatin1String("exit") || normalized == QLatin1String("tray"))
        return normalized;
    return QStringLiteral("ask");
}

QString TrayHandler::translatedText(const QString& key, const QString& fallback) const {
    // A missing key yields an invalid QVariant, which cannot convert, so it ends at the fallback
    // just as a blank text does.
    const QVariant value = m_menuTranslations.value(key);
    const QString text = value.canConvert<QString>() ? value.toString().trimmed() : QString();
    return text.isEmpty() ? fallback : text;
}

void TrayHandler::setCloseBehavior(const QString& behavior) {
    const QString normalized = normalizeCloseBehavior(behavior);
    // Compared after normalizing: an unknown value while "ask" is set neither writes the settings
    // nor signals.
    if (normalized == m_closeBehavior)
        return;
    // Saving and the check marks both read the member, so it is set first; the signal goes last,
    // when all three agree.
    m_closeBehavior = normalized;
    saveCloseBehavior();
    updateMenuState();
    Q_EMIT closeBehaviorChanged();
}

void TrayHandler::setMenuTranslations(const QVariantMap& translations) {
    // The map is replaced, not merged: a key absent from the new one returns to its English
    // fallback.
    m_menuTranslations = translations;
    updateMenuLabels();
}

void TrayHandler::minimizeToTray() {
    // With a tray the window hides itself; without one there is nowhere to go but out.
    if (!m_available)
        exitApplication();
}

void TrayHandler::requestShowWindow() {
    Q_EMIT showWindowRequested();
}

void TrayHandler::exitApplication() {
    // The flag is raised and signalled before the loop is told to end, so listeners can already
    // see it; a repeated call only asks for the exit again.
    if (!m_exitRequested) {
        m_exitRequested = true;
        Q_EMIT exitRequestedChanged();
    }
    // exit(0) rather than quit(): quit() sends the windows a close event first, and a close handler that
    // refuses it would come straight back here.
    QCoreApplication::exit(0);
}

void TrayHandler::loadCloseBehavior() {
    m_closeBehavior =
        normalizeCloseBehavior(AppSettings::create().value(kSettingsKey, QStringLiteral("ask")).toString());
}

void TrayHandler::saveCloseBehavior() {
    AppSettings::create().setValue(kSettingsKey, m_closeBehavior);
}

void TrayHandler::updateMenuLabels() {
    if (m_trayIcon)
        m_trayIcon->setToolTip(kDisplayName);
    if (!m_trayMenu)
        return;
    QString openText = translatedText(QStringLiteral("open_app"), QStringLiteral("Open app"));
    // Without the check, arg() would warn about a text that has no placeholder, such as the
    // fallback.
    if (openText.contains(QLatin1String("%1")))
        openText = openText.arg(kDisplayName);
    m_openAction->setText(openText);
    m_closeBehaviorMenu->setTitle(
        translatedText(QStringLiteral("close_behavior"), QStringLiteral("Close behavior")));
    m_askAction->setText(translatedText(QStringLiteral("ask_every_time"), QStringLiteral("Ask every time")));
    m_trayChoiceAction->setText(
        translatedText(QStringLiteral("minimize_to_tray"), QStringLiteral("Minimize to tray")));
    m_exitChoiceAction->setText(
        translatedText(QStringLiteral("exit_application"), QStringLiteral("Exit app")));
    m_exitAction->setText(translatedText(QStringLiteral("exit_application"), QStringLiteral("Exit app")));
}

void TrayHandler::updateMenuState() {
    if (!m_trayMenu)
        return;
    // Exactly one comparison holds, since the member only ever has a normalized value.
    m_askAction->setChecked(m_closeBehavior == QLatin1String("ask"));
    m_exitChoiceAction->setChecked(m_closeBehavior == QLatin1String("exit"));
    m_trayChoiceAction->setChecked(m_closeBehavior == QLatin1String("tray"));
}

void TrayHandler::onActivated(QSystemTrayIcon::ActivationReason reason) {
    // A double click may arrive as both reasons, so receivers should tolerate a repeated signal.
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
        Q_EMIT showWindowRequested();
}
