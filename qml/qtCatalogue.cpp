#include "qtCatalogue.h"

#include <QCoreApplication>
#include <QDebug>
#include <QLibraryInfo>

QtCatalogue::QtCatalogue(QObject* parent)
    : QObject(parent) {
    setLanguage(QStringLiteral("en"));
}

QtCatalogue::~QtCatalogue() {
    QCoreApplication::removeTranslator(&m_texts);
    QLocale::setDefault(m_systemLocale);
}

void QtCatalogue::setLanguage(const QString& language) {
    if (language == m_language)
        return;
    m_language = language;
    const QString name = language == QLatin1String("zh")        ? QStringLiteral("qt_zh_CN")
                         : language == QLatin1String("zh-Hant") ? QStringLiteral("qt_zh_TW")
                                                                : QString();
    QCoreApplication::removeTranslator(&m_texts);
    m_texts.loaded = false;
    if (!name.isEmpty()) {
        const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
        // The catalogue names the others it draws on (those of Qt's widgets, its QML types), which come
        // along.
        m_texts.loaded = m_texts.catalogue.load(name, folder);
        if (!m_texts.loaded)
            qWarning().noquote() << "[QtCatalogue] No" << name << "in" << folder
                                 << "- Qt's texts stay English";
    }
    if (language == QLatin1String("zh"))
        QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::SimplifiedHanScript, QLocale::China));
    else if (language == QLatin1String("zh-Hant"))
        QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::TraditionalHanScript, QLocale::Taiwan));
    else if (m_systemLocale.language() == QLocale::English || m_systemLocale.language() == QLocale::C)
        QLocale::setDefault(m_systemLocale);
    else
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // Installed again after any other, and every window told that the texts changed.
    QCoreApplication::installTranslator(&m_texts);
    emit languageChanged();
}

QString QtCatalogue::Texts::translate(const char* context, const char* sourceText, const char* disambiguation,
                                      int n) const {
    const QString text = loaded ? catalogue.translate(context, sourceText, disambiguation, n) : QString();
    return text.isEmpty() ? QString::fromUtf8(sourceText) : text;
}
