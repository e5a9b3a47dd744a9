#include "qrCodeHandler.h"

#include "appconstants.h"
#include "diskWriter.h"
#include "utils.h"
#include "wholeFile.h"

#include <QBuffer>
#include <QDebug>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QPainter>
#include <QStandardPaths>

#include <qrcodegen.hpp>

#include <vector>

namespace {

QrCodeHandler::SaveFileChooser& saveFileChooser() {
    static QrCodeHandler::SaveFileChooser chooser;
    return chooser;
}

QString qrFileName() {
    return QString::fromUtf8(kAppDisplayName) + QStringLiteral(".png");
}

bool hasPngSuffix(const QString& path) {
    return path.endsWith(QStringLiteral(".png"), Qt::CaseInsensitive);
}

// The platform dialog. It adds ".png" to a bare name before it checks for an existing file, so the
// overwrite question always names the file that will be written.
QString platformSaveFile(const QString& suggestedPath) {
    QFileDialog dialog(nullptr, QStringLiteral("QR Code"), suggestedPath,
                       QStringLiteral("PNG Images (*.png)"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(QStringLiteral("png"));
    dialog.selectFile(suggestedPath);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

// Empty when there is no image or it could not be encoded.
QByteArray pngOf(const QImage& image) {
    if (image.isNull())
        return {};
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG"))
        return {};
    return bytes;
}

} // namespace

QrCodeHandler* QrCodeHandler::getInstance() {
    return AppScopedSingleton<QrCodeHandler>::instance([] { return new QrCodeHandler(); });
}

void QrCodeHandler::setSaveFileChooser(SaveFileChooser chooser) {
    saveFileChooser() = std::move(chooser);
}

void QrCodeHandler::setText(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed == m_text)
        return;
    m_text = trimmed;
    m_qrImage = QImage();
    m_imageDataUrl.clear();
    if (!m_text.isEmpty()) {
        m_qrImage = renderQrCode(m_text);
        const QByteArray png = pngData();
        if (!png.isEmpty())
            m_imageDataUrl = QStringLiteral("data:image/png;base64,%1").arg(QString::fromLatin1(png.toBase64()));
    }
    emit textChanged();
    emit imageChanged();
}

QImage QrCodeHandler::renderQrCode(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    try {
        // encodeText reads a C string and would stop at an embedded NUL; such a text goes whole
        // into one byte segment instead.
        const qrcodegen::QrCode code =
            utf8.contains('\0')
                ? qrcodegen::QrCode::encodeSegments(
                      {qrcodegen::QrSegment::makeBytes(std::vector<std::uint8_t>(utf8.begin(), utf8.end()))},
                      qrcodegen::QrCode::Ecc::MEDIUM)
                : qrcodegen::QrCode::encodeText(utf8.constData(), qrcodegen::QrCode::Ecc::MEDIUM);
        const int modules = code.getSize();
        const int quiet = kQuietZoneModules * kModulePixels;
        const int side = modules * kModulePixels + 2 * quiet;
        QImage image(side, side, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::black);
        for (int y = 0; y < modules; ++y) {
            for (int x = 0; x < modules; ++x) {
                if (code.getModule(x, y))
                    painter.drawRect(quiet + x * kModulePixels, quiet + y * kModulePixels, kModulePixels,
                                     kModulePixels);
            }
        }
        return image;
    } catch (const std::exception& error) {
        emit operationFailed(QString::fromUtf8(error.what()));
        return {};
    }
}

QByteArray QrCodeHandler::pngData() const {
    return pngOf(m_qrImage);
}

QString QrCodeHandler::chooseSaveFile(const QString& suggestedPath) const {
    const SaveFileChooser& chooser = saveFileChooser();
    return chooser ? chooser(suggestedPath) : platformSaveFile(suggestedPath);
}

bool QrCodeHandler::saveQrCode() {
    if (m_qrImage.isNull()) {
        emit operationFailed(QStringLiteral("QR code is unavailable"));
        return false;
    }
    if (pngData().isEmpty()) {
        emit operationFailed(QStringLiteral("Failed to encode QR code image"));
        return false;
    }
    const QString folder = dialogStartFolder({QStandardPaths::PicturesLocation, QStandardPaths::DownloadLocation});
    QString path = chooseSaveFile(QDir(folder).filePath(qrFileName()));
    // A name chosen with another extension gets ".png"; when that file exists already, the dialog
    // asks again with it, so nothing is overwritten without the user's word.
    while (!path.isEmpty() && !hasPngSuffix(path)) {
        const QString withSuffix = path + QStringLiteral(".png");
        if (!QFileInfo::exists(withSuffix)) {
            path = withSuffix;
            break;
        }
        path = chooseSaveFile(withSuffix);
    }
    if (path.isEmpty())
        return false;
    // The dialog runs its own event loop: the image written is the one current when it closed. The file
    // is written on the disk writer, whole or not at all; the answer comes back by the signals.
    DiskWriter::run<QString>(
        this,
        [image = m_qrImage, path] {
            const QByteArray png = pngOf(image);
            return png.isEmpty() ? QStringLiteral("the image could not be encoded") : writeWholeFile(path, png);
        },
        [this, path](const QString& failure) {
            if (!failure.isEmpty()) {
                qWarning().noquote() << "[QrCode] Could not save" << path << ":" << failure;
                emit operationFailed(QStringLiteral("Failed to save QR code"));
                return;
            }
            emit qrCodeSaved(path);
        });
    return true;
}
