// The single-instance listener's payload reader on arbitrary bytes, as a
// later start of the same user may send them.
#include "app/SingleInstanceGuard.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), int(size));
    SingleInstanceGuard::Message message;
    SingleInstanceGuard::decodePayload(bytes, &message);
    // Every string read whole came from the bytes given.
    qint64 total = 0;
    for (const QString& argument : message.arguments)
        total += 4 + 2 * qint64(argument.size());
    if (total > qint64(size))
        __builtin_trap();
    return 0;
}
