// Any bytes as the engine's configuration file: a configuration whose selectors only name outbounds that
// exist, or an error text; never both, never neither.
#include "engineconfig.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray json(reinterpret_cast<const char*>(data), qsizetype(size));
    QString error;
    const std::optional<EngineConfig> config = EngineConfig::parse(json, &error);
    if (config.has_value() == !error.isEmpty())
        __builtin_trap();
    if (!config)
        return 0;
    for (auto it = config->selectors.cbegin(); it != config->selectors.cend(); ++it) {
        if (it->members.isEmpty() || !it->members.contains(it->now) || it->members.contains(it.key()))
            __builtin_trap();
    }
    if (config->hasController && config->controllerHost.isEmpty())
        __builtin_trap();
    return 0;
}
