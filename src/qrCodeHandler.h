#pragma once

#include <QObject>

// The QR-code back end: renders a text as a QR-code image.
class QrCodeHandler : public QObject {
    Q_OBJECT

public:
    static QrCodeHandler* getInstance();

private:
    QrCodeHandler() = default;
};
