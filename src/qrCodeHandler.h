#pragma once

#include <QImage>
#include <QObject>
#include <QString>
#include <functional>

// The QR-code back end: renders a text as a QR-code image for the interface (a PNG data URL) and
// saves that image as a PNG file the user chooses.
class QrCodeHandler : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(QString imageDataUrl READ imageDataUrl NOTIFY imageChanged)

public:
    static QrCodeHandler* getInstance();

    // Asks for the file to write, starting at `suggestedPath`; empty when the user cancelled. The
    // chooser confirms overwriting an existing file itself. Tests replace the platform dialog here.
    using SaveFileChooser = std::function<QString(const QString& suggestedPath)>;
    static void setSaveFileChooser(SaveFileChooser chooser);

    QString text() const { return m_text; }
    QString imageDataUrl() const { return m_imageDataUrl; }
    QImage image() const { return m_qrImage; }

    // Side of one module and of the quiet zone around the code, in pixels.
    static constexpr int kModulePixels = 12;
    static constexpr int kQuietZoneModules = 4;

public slots:
    void setText(const QString& text);
    // Asks for the file and gives the write to the disk writer: qrCodeSaved or operationFailed tells how it
    // went. False when there was nothing to save or no file was chosen.
    bool saveQrCode();

signals:
    void textChanged();
    void imageChanged();
    void qrCodeSaved(const QString& location);
    void operationFailed(const QString& error);

private:
    QrCodeHandler() = default;

    QImage renderQrCode(const QString& text);
    QByteArray pngData() const;
    QString chooseSaveFile(const QString& suggestedPath) const;

    QString m_text;
    QString m_imageDataUrl;
    QImage m_qrImage;
};
