#pragma once

#include <QByteArrayView>
#include <QString>

namespace strovane::serial {

// A payload as the tool shows or logs it: two upper-case hexadecimal digits a byte, no separator. The unit's
// Chaskey key never appears whole: in a memory write or read of the key (a key write's echo above all) the key
// bytes between its first two and its last two are shown as "**", as the programming log shows the key.
QString payloadText(QByteArrayView payload);

}  // namespace strovane::serial
