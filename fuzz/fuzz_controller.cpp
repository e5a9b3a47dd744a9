// Any bytes as what a client sent the engine's controller: read as a whole request, a request still
// coming, or refused; a whole request's body is exactly its announced length, and more bytes after a
// whole request never change how it reads.
#include "controller.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray buffer(reinterpret_cast<const char*>(data), qsizetype(size));
    const ControllerRequest request = readControllerRequest(buffer);
    using Status = ControllerRequest::Status;
    if ((request.status == Status::TooLarge) != (buffer.size() > 64 * 1024))
        __builtin_trap();
    if (request.status != Status::Complete)
        return 0;
    if (request.body.size() != request.headers.value("content-length", "0").toLongLong())
        __builtin_trap();
    if (buffer.size() + 1 <= 64 * 1024) {
        const ControllerRequest longer = readControllerRequest(buffer + 'x');
        if (longer.status != Status::Complete || longer.method != request.method ||
            longer.target != request.target || longer.body != request.body)
            __builtin_trap();
    }
    return 0;
}
