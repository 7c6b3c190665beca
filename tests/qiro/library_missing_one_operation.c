/* A client library that has every operation but the one named by WITHOUT_<name>,
 * so that a test can show the binding refuses it and names what is missing. */
#include <qiro.h>

#ifndef WITHOUT_QIRORegisterReceive
void QIRORegisterReceive(QIROReceiveCallback callback)
{
    (void)callback;
}
#endif
#ifndef WITHOUT_QIROConnect
int32_t QIROConnect(const char *host, int32_t port)
{
    (void)host;
    (void)port;
    return 0;
}
#endif
#ifndef WITHOUT_QIROConnectAS
int32_t QIROConnectAS(const char *host, int32_t port, int32_t mode)
{
    (void)host;
    (void)port;
    (void)mode;
    return 0;
}
#endif
#ifndef WITHOUT_QIROStartServer
int32_t QIROStartServer(void)
{
    return 0;
}
#endif
#ifndef WITHOUT_QIROConnected
int32_t QIROConnected(void)
{
    return 0;
}
#endif
#ifndef WITHOUT_QIROSend
void QIROSend(const char *text)
{
    (void)text;
}
#endif
#ifndef WITHOUT_QIRODisconnect
void QIRODisconnect(void) {}
#endif
#ifndef WITHOUT_QIRODebugEnable
void QIRODebugEnable(int32_t level)
{
    (void)level;
}
#endif
#ifndef WITHOUT_QIRODebugWrite
void QIRODebugWrite(const char *text)
{
    (void)text;
}
#endif
