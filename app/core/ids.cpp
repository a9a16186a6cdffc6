/*
 * Makes random identifiers by writing each byte as two digits, high half first, so 0xA7 becomes
 * "a7"; a RAND_bytes failure throws beforehand.
 */
#include "core/ids.h"

#include "core/errors.h"

#include <openssl/rand.h>

QString randomId()
{
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        throw StateError(QStringLiteral("The secure random source is unavailable."));
    static const char digits[] = "0123456789abcdef";
    char text[32];
    for (int i = 0; i < 16; ++i) {
        text[2 * i] = digits[bytes[i] >> 4];
        text[2 * i + 1] = digits[bytes[i] & 0xF];
    }
    return QString::fromLatin1(text, 32);
}
