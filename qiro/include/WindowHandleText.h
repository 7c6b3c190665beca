#pragma once

#include <QStringView>
#include <QtGlobal>

#include <optional>

// Reads a native window handle written as a signed 32-bit integer: leading spaces,
// an optional sign, then decimal digits or hexadecimal digits after "$", "0x" or
// "0X". Anything else, trailing spaces included, and any value outside the signed
// 32-bit range gives no value.
std::optional<qint32> windowHandleFromText(QStringView text);
