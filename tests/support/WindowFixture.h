#pragma once

#include "LibraryPage.h"
#include "MessageBoxes.h"
#include "QiroLibrary.h"
#include "RequestDocuments.h"
#include "TextPane.h"
#include "Waiting.h"
#include "uMainTester.h"

#include <QAbstractButton>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>

#include <memory>

// What a test needs around the real main window: a home folder of its own with
// the request documents in it, and every message box recorded instead of shown.
// A recorded box is open for a moment, running an event loop as a real box
// does, so that whatever a box would interrupt is tested as it really runs.
struct ShownBox {
    MessageBoxes::Kind kind;
    QString title;
    QString text;
};

// The real client library, loaded once as the program loads it, from beside the
// program in the build tree.
inline const QiroLibrary &clientLibrary()
{
    static const std::unique_ptr<QiroLibrary> library = [] {
        QString error;
        auto loaded = QiroLibrary::load(qEnvironmentVariable("QUILLET_BIN_DIR"), error);
        if (!loaded)
            qFatal("%s", qPrintable(error));
        return loaded;
    }();
    return *library;
}

class WindowFixture {
public:
    WindowFixture()
    {
        if (!m_home.isValid())
            qFatal("no temporary home folder");
        qputenv("HOME", m_home.path().toLocal8Bit());
        QDir().mkpath(RequestDocuments::folder());
        MessageBoxes::setRecorder([this](MessageBoxes::Kind kind, const QString &title, const QString &text) {
            boxes.push_back({kind, title, text});
            ++openBoxes;
            QEventLoop box;
            QTimer::singleShot(kBoxOpenMs, &box, &QEventLoop::quit);
            box.exec();
            // A test may keep the box open until something has happened behind it.
            if (keepBoxOpen)
                waitUntil(QStringLiteral("what the open box waits for"), [this] { return !keepBoxOpen(); });
            --openBoxes;
        });
        window = std::make_unique<TForm1>(clientLibrary());
        window->show();
    }

    ~WindowFixture()
    {
        keepBoxOpen = {};
        settleBoxes();
        window->close(); // disconnects the library, as closing the program does
        window.reset();
        MessageBoxes::setRecorder({});
    }

    void writeDocument(const char *name, const QByteArray &bytes)
    {
        QFile file(RequestDocuments::path(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            qFatal("cannot write a request document");
    }

    void removeDocument(const char *name) { QFile::remove(RequestDocuments::path(name)); }

    template <typename T = QAbstractButton> T *control(const char *name) const
    {
        T *found = window->findChild<T *>(QString::fromLatin1(name));
        if (!found)
            qFatal("no control named %s", name);
        return found;
    }

    TextPane *pane(const char *name) const { return control<TextPane>(name); }

    // Clicks the button, and waits for a Connect w/AS or the sends it started
    // (those run beside the window, and a test goes on with their result) and
    // for the boxes the click raised, which open once its handler has returned.
    void click(const char *buttonName)
    {
        QTest::mouseClick(control(buttonName), Qt::LeftButton);
        waitUntil(QStringLiteral("Connect w/AS to finish"), [this] { return !window->libraryPage().isConnecting(); });
        waitUntil(QStringLiteral("the sends to finish"), [this] { return !window->isSending(); });
        settleBoxes();
    }

    // Waits until every box asked for has been shown and answered.
    void settleBoxes()
    {
        waitUntil(QStringLiteral("every message box to be answered"), [] { return !MessageBoxes::isPending(); });
    }

    // How long a recorded box stays open, running the event loop.
    static constexpr int kBoxOpenMs = 20;

    QTemporaryDir m_home;
    std::vector<ShownBox> boxes;
    int openBoxes = 0;
    std::function<bool()> keepBoxOpen;
    std::unique_ptr<TForm1> window;
};
