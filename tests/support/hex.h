#pragma once

#include <QByteArray>

namespace strovane::test {

// Bytes from hexadecimal text: hex("10020128291003").
inline QByteArray hex(const char* text) { return QByteArray::fromHex(QByteArray(text)); }

}  // namespace strovane::test
