#pragma once

#include <QByteArrayView>

#include <functional>

// What a connection's own thread tells as it happens, on that thread, for a
// record kept beside the window: that it connected, and each read, as it was
// read, before anything is made of it. Nothing is read after the connection
// was closed, nor told.
struct ConnectionWatch {
    std::function<void()> connected;
    std::function<void(QByteArrayView bytes)> read;
};
