#pragma once

#include <QByteArray>
#include <QString>

// The app's requests on the helper's pipe (see main.cpp), read from the front of what arrived so far.
struct PipeRequest {
    enum class Kind {
        Incomplete, // more bytes are needed
        Start,      // `config` holds the configuration
        Stop,
        Unknown, // a line that is no request: answered with an error
        Bad,     // an over-long line or a bad size: the helper ends
    };
    Kind kind = Kind::Incomplete;
    QByteArray config;
    qsizetype length = 0; // bytes the request takes up; none while Incomplete or Bad
};

inline constexpr qsizetype kMaxConfigBytes = 4 * 1024 * 1024;

PipeRequest readPipeRequest(const QByteArray& buffer);

// The answer line for a failure: one line of at most 200 characters after "error ", whatever the text.
QByteArray errorLine(const QString& text);
