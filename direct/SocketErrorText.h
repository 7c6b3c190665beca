#pragma once

#include <QString>

// The texts of the socket errors the window shows to the tester, in the
// program's own fixed forms.
namespace SocketErrorText {

// An error as the system names it: its errno-style number and its text.
struct SystemError {
    int number;
    QString text;
};

// The system error with this errno.
SystemError ofErrno(int number);

// The system error of a host name that could not be looked up.
SystemError lookupFailure();

// "Asynchronous socket error <number>": a connect attempt came back with an
// error.
QString asynchronous(int number);

// "Windows socket error: <text> (<number>), on API '<call>'": a socket call
// failed; `call` is "ASync Lookup", "recv" or "send".
QString ofCall(const SystemError &error, const QString &call);

} // namespace SocketErrorText
