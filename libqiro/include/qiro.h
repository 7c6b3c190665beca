/*
 * qiro.h - the QIRO client library (libqiro.so.1).
 *
 * The library owns one connection to a QIRO server. It writes request documents
 * to it and hands every message the server sends to one receive callback. The wire
 * format is described in libqiro/WIRE-FORMAT.md.
 *
 * Texts are NUL-terminated 8-bit strings (UTF-8 in practice). Integers and
 * true/false results are 32 bits wide: 0 is false, anything else true.
 *
 * Threads: every function may be called from any thread, in any state. The
 * library runs its own I/O thread while connected; the receive callback is called
 * on that thread, never on the caller's.
 */
#ifndef QIRO_H
#define QIRO_H

#include <stdint.h>

#if defined(QIRO_BUILDING_LIBRARY)
#define QIRO_API __attribute__((visibility("default")))
#else
#define QIRO_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Receives one whole message from the server: one XML document, NUL-terminated
 * (a NUL byte inside a message ends it early for the receiver). `message` is
 * valid only during the call: copy what you keep. Called on the library's I/O
 * thread, one message at a time, in the order the server sent them. It may call
 * any function of the library, QIRODisconnect included (delivery then stops at
 * once). It must not wait for a thread that may be calling QIRODisconnect or
 * QIROConnect, as those wait for the I/O thread.
 */
typedef void (*QIROReceiveCallback)(const char *message);

/* Sets the callback for messages from the server; NULL stops delivery. Safe while
 * messages flow: each message goes to the callback set when it is delivered. */
QIRO_API void QIRORegisterReceive(QIROReceiveCallback callback);

/* Connects to `host`:`port` over TCP, closing any connection first. Tries every
 * address the host resolves to, a few seconds each; a NULL or empty host fails.
 * Returns true when the connection stands. */
QIRO_API int32_t QIROConnect(const char *host, int32_t port);

/* Connects as QIROConnect, with automatic start of the server:
 * mode 0 never starts it; 1 starts it when nothing accepts the connection, then
 * connects; 2 asks the user first (declines when nothing can ask). Any other mode
 * acts as 0. The server is started as QIROStartServer starts it, but listening on
 * `port` (any port, not only 17943). Returns true when the connection stands.
 * A QIRODisconnect on another thread before it has connected makes it give up:
 * it returns false and connects nothing; the question of mode 2 is closed if
 * open, or never asked, and no server is started (one already starting is left
 * to run). A call that begins after the QIRODisconnect is not affected. */
QIRO_API int32_t QIROConnectAS(const char *host, int32_t port, int32_t mode);

/* Starts the sample server installed beside the library (in the library's folder
 * or in ../libexec/quillet from it), in a session of its own so that it outlives
 * the program. Returns true once a server accepts connections on localhost port
 * 17943 (at once, starting nothing, when one already does); false when there is
 * no server to start, it could not be started, or it did not answer in time. */
QIRO_API int32_t QIROStartServer(void);

/* True while the connection stands; false soon after the server closes it. */
QIRO_API int32_t QIROConnected(void);

/* Queues `text` for the server. The text is copied before the call returns; the
 * I/O thread writes all of its bytes, unchanged, in order after earlier sends.
 * Ignored (not kept for later) when not connected.
 * Bound: at most 256 MiB of sent text may wait for the server to take it. A send
 * that would queue more (a server that has stopped reading) never blocks: it
 * closes the connection instead, with a debug line at level 1: this text and
 * what the socket does not take of those still queued are dropped (with another
 * debug line), QIROConnected is false when the call returns, and later sends
 * are ignored until the next connect. The server has received a prefix of the
 * sends and sees the connection end. The environment variable
 * QIRO_SEND_QUEUE_LIMIT, read at each connect, may lower the bound (a number of
 * bytes from 1 to 268435456); it is meant for tests. */
QIRO_API void QIROSend(const char *text);

/* Closes the connection and stops the I/O thread. The callback is never called
 * after this returns. Sends the socket does not take at once are dropped; it
 * never waits for the server. Safe when not connected, and from the callback
 * (the I/O thread then ends when the callback returns).
 * It also ends every QIROConnectAS still on its way on another thread (see
 * there): a question of mode 2 still open is closed without an answer, its
 * process killed, and is gone when this returns. */
QIRO_API void QIRODisconnect(void);

/* Debug output to standard error, one timed line per event ("qiro 20:31:07.123
 * connected to localhost:17943"): 0 (or less) nothing; 1 connects, disconnects,
 * one line per send and per message (sizes, not contents), and QIRODebugWrite
 * texts; 2 (or more) also the bytes on the wire, with control bytes escaped. */
QIRO_API void QIRODebugEnable(int32_t level);

/* Writes `text` as one line of debug output (at level 1 and above), printed
 * literally, with line breaks and other control bytes escaped. */
QIRO_API void QIRODebugWrite(const char *text);

#ifdef __cplusplus
}
#endif

#endif /* QIRO_H */
