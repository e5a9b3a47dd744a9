/*
 * Runs the minimum-version gate: fetches the remote version file, compares its minimum with the
 * built-in version and publishes the outcome as properties. A check clears the previous outcome,
 * sends one asynchronous request and ends in applyVersionFile() or finishWithError(). An unusable
 * file and a failed request both end as "update required", so the app stays locked until a later
 * check succeeds.
 */
#include "versionChecker.h"

#include "appconstants.h"
#include "buildconfig.h"
#include "networkHandler.h"
#include "utils.h"

#include <QCoreApplication>
#include <QUrl>

VersionChecker* VersionChecker::getInstance() {
    return AppScopedSingleton<VersionChecker>::instance([] { return new VersionChecker(); });
}

QString VersionChecker::currentVersion() const {
    return QString::fromLatin1(kAppVersion);
}

void VersionChecker::checkMinimumSupportedVersion() {
    if (m_isChecking)
        return;
    // Goes first: after a check that required an update, clearing updateRequired while checked was
    // still true would make canUseApp() true for a moment.
    setChecked(false);
    setUpdateRequired(false);
    setMinimumVersion({});
    setUpdateUrl({});
    setErrorMessage({});
    setIsChecking(true);

    NetworkHandler::getDirectInstance()
        ->request()
        .url(QUrl(QString::fromUtf8(BuildConfig::VersionFileUrl)))
        .header("Accept", "application/json")
        .timeout(15000)
        .maxReplySize(ReplyLimit::VersionFile)
        .getRawAsync(
            this,
            [this](const QByteArray& body) { applyVersionFile(readVersionFile(body)); },
            [this](const NetworkError& error) { finishWithError(error.userMessage()); });
}

void VersionChecker::exitApplication() const {
    // exit(0) rather than quit(): quit() first asks the windows to close, and a window whose close
    // handler refuses (to hide to the tray, or to ask) would keep the app running.
    QCoreApplication::exit(0);
}

void VersionChecker::applyVersionFile(const VersionFile& file) {
    if (!file.error.isEmpty()) {
        finishWithError(file.error);
        return;
    }
    setMinimumVersion(file.minimumVersion);
    setUpdateUrl(file.updateUrl);
    // Reads m_minimumVersion, so the minimum is stored before this. isChecking falls last, which
    // lets canUseApp() turn true only once the other two flags are final.
    setUpdateRequired(compareVersions(currentVersion(), m_minimumVersion) < 0);
    setChecked(true);
    setIsChecking(false);
}

void VersionChecker::finishWithError(const QString& message) {
    setErrorMessage(message);
    setMinimumVersion({});
    setUpdateUrl({});
    setUpdateRequired(true);
    setChecked(true);
    setIsChecking(false);
}


// canUseApp() is computed from the three flags, so its value is taken before the write and
// compared after. Setting checked during a check emits checkedChanged alone; the later fall of
// isChecking may then emit canUseAppChanged too.
void VersionChecker::setFlag(bool& field, bool value, void (VersionChecker::*changed)()) {
    if (field == value)
        return;
    const bool couldUse = canUseApp();
    field = value;
    Q_EMIT(this->*changed)();
    if (canUseApp() != couldUse)
        Q_EMIT canUseAppChanged();
}

void VersionChecker::setIsChecking(bool value) {
    setFlag(m_isChecking, value, &VersionChecker::isCheckingChanged);
}

void VersionChecker::setChecked(bool value) {
    setFlag(m_checked, value, &VersionChecker::checkedChanged);
}

void VersionChecker::setUpdateRequired(bool value) {
    setFlag(m_updateRequired, value, &VersionChecker::updateRequiredChanged);
}

void VersionChecker::setMinimumVersion(const QString& value) {
    if (m_minimumVersion == value)
        return;
    m_minimumVersion = value;
    Q_EMIT minimumVersionChanged();
}

void VersionChecker::setUpdateUrl(const QString& value) {
    if (m_updateUrl == value)
        return;
    m_updateUrl = value;
    Q_EMIT updateUrlChanged();
}

void VersionChecker::setErrorMessage(const QString& value) {
    if (m_errorMessage == value)
        return;
    m_errorMessage = value;
    Q_EMIT errorMessageChanged();
}
