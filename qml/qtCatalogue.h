#pragma once

#include <QObject>
#include <QString>
#include <QTranslator>
#include <QtQml/qqmlregistration.h>

// Qt's own texts, those of its dialogs and standard buttons (the picture dialog's "Look in", "Cancel"), in
// the interface language, from Qt's catalogues in Qt's translations folder. For English, and for a text
// or a catalogue that is missing, the texts as Qt writes them: never those of the catalogue that Qt's
// QML engine loads for the system's language.
class QtCatalogue : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // "en", "zh" or "zh-Hant", as the interface language; any other is English.
    Q_PROPERTY(QString language READ language WRITE setLanguage NOTIFY languageChanged)

public:
    explicit QtCatalogue(QObject* parent = nullptr);
    ~QtCatalogue() override;

    QString language() const { return m_language; }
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
};
