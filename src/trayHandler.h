/*
 * Exposes the tray's state to the interface as properties and its actions as invokable methods.
 * Whether a tray exists is settled once, during construction, which is why that property is
 * constant. The close choice and the exit flag change later and announce it by signal.
 */
#pragma once

#include <QIcon>
#include <QObject>
#include <QString>
#include <QSystemTrayIcon>
#include <QVariantMap>

class QAction;
class QActionGroup;
class QMenu;

// The system-tray icon with its menu, and the user's choice of what closing the window does.
class TrayHandler : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool available READ available CONSTANT)
    Q_PROPERTY(QString closeBehavior READ closeBehavior WRITE setCloseBehavior NOTIFY closeBehaviorChanged)
    Q_PROPERTY(bool exitRequested READ exitRequested NOTIFY exitRequestedChanged)

public:
    // Asks the desktop once; a tray that appears later is not picked up.
    TrayHandler(const QIcon& icon, QObject* parent = nullptr);
    // Tests decide whether a tray exists, so the menu can be checked without a tray host.
    TrayHandler(const QIcon& icon, bool trayAvailable, QObject* parent);
    ~TrayHandler() override;

    bool available() const { return m_available; }
    QString closeBehavior() const { return m_closeBehavior; }
    bool exitRequested() const { return m_exitRequested; }

    Q_INVOKABLE void setCloseBehavior(const QString& behavior);
    Q_INVOKABLE void setMenuTranslations(const QVariantMap& translations);
    Q_INVOKABLE void minimizeToTray();
    Q_INVOKABLE void requestShowWindow();
    Q_INVOKABLE void exitApplication();

    static QString normalizeCloseBehavior(const QString& value);
    QString translatedText(const QString& key, const QString& fallback) const;

    // Null without a tray. The handler keeps ownership, so callers must not delete it.
    QMenu* contextMenu() const { return m_trayMenu; }

Q_SIGNALS:
    void closeBehaviorChanged();
    void exitRequestedChanged();
    void showWindowRequested();

private:
    void loadCloseBehavior();
    void saveCloseBehavior();
    void updateMenuLabels();
    void updateMenuState();
    void onActivated(QSystemTrayIcon::ActivationReason reason);

    bool m_available = false;
    // Goes from false to true once and is never reset.
    bool m_exitRequested = false;
    QString m_closeBehavior = QStringLiteral("ask");
    QVariantMap m_menuTranslations;
    // Owned as a child of this object, unlike the menu below, which the destructor deletes.
    QSystemTrayIcon* m_trayIcon = nullptr;
    QMenu* m_trayMenu = nullptr;
    // This submenu, its group and the actions belong to the menu's object tree and go with it.
    QMenu* m_closeBehaviorMenu = nullptr;
    QActionGroup* m_closeBehaviorGroup = nullptr;
    QAction* m_openAction = nullptr;
    QAction* m_askAction = nullptr;
    QAction* m_exitChoiceAction = nullptr;
    QAction* m_trayChoiceAction = nullptr;
    QAction* m_exitAction = nullptr;
};
