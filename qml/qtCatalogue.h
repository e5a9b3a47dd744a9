#pragma once

#include <QLocale>
#include <QObject>
#include <QString>
#include <QTranslator>
#include <QtQml/qqmlregistration.h>

// Qt's own texts, those of its dialogs and standard buttons (the picture dialog's "Look in", "Cancel"), in
// the interface language, from Qt's catalogues in Qt's translations folder. For English, and for a text
// or a catalogue that is missing, the texts as Qt writes them: never those of the catalogue that Qt's
// QML engine loads for the system's language. The default locale follows too, so the dialogs' dates,
// times and sizes read as the interface does: the system's locale for English where that is English.
class QtCatalogue : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // "en", "zh" or "zh-Hant", as the interface language; any other is English.
    Q_PROPERTY(QString language READ language WRITE setLanguage NOTIFY languageChanged)
    // The system's locale, as it was before the language set the default one ("zh_CN", "en_US").
    Q_PROPERTY(QString systemLocaleName READ systemLocaleName CONSTANT)

public:
    explicit QtCatalogue(QObject* parent = nullptr);
    ~QtCatalogue() override;

    QString language() const { return m_language; }
    QString systemLocaleName() const { return m_systemLocale.name(); }
    void setLanguage(const QString& language);

signals:
    void languageChanged();

private:
    // Installed last, so asked first: it answers every text, from its catalogue or as written.
    class Texts final : public QTranslator {
    public:
        bool isEmpty() const override { return false; }
        QString translate(const char* context, const char* sourceText, const char* disambiguation,
                          int n) const override;
        QTranslator catalogue;
        bool loaded = false;
    };

    QString m_language;
    Texts m_texts;
    const QLocale m_systemLocale; // the default locale before this object changed it
};
