/*
 * Gives each test a fresh home folder, set as HOME, with the request documents folder made in it.
 * It installs a message box recorder that only appends each box to boxes, then makes and shows the
 * main window. The destructor removes the recorder before the members are destroyed, the window
 * first.
 */
#pragma once

#include "documents/RequestDocuments.h"
#include "ui/MessageBoxes.h"
#include "ui/TextPane.h"
#include "ui/uMainTester.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// What a test needs around the real main window: a home folder of its own with
// the request documents in it, and every message box recorded instead of shown.
struct ShownBox {
    MessageBoxes::Kind kind;
    QString title;
    QString text;
};

class WindowFixture {
public:
    WindowFixture()
    {
        if (!m_home.isValid())
            qFatal("no temporary home folder");
        // HOME is changed for the whole process and is not put back when the fixture goes.
        qputenv("HOME", m_home.path().toLocal8Bit());
        QDir().mkpath(RequestDocuments::folder());
        MessageBoxes::setRecorder([this](MessageBoxes::Kind kind, const QString &title, const QString &text) {
            boxes.push_back({kind, title, text});
        });
        window = std::make_unique<TForm1>();
        window->show();
    }

    ~WindowFixture() { MessageBoxes::setRecorder({}); }

    void writeDocument(const char *name, const QByteArray &bytes)
    {
        QFile file(RequestDocuments::path(name));
        // A short write counts as a failure, so a test never goes on with a cut-off document.
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            qFatal("cannot write a request document");
    }

    void removeDocument(const char *name) { QFile::remove(RequestDocuments::path(name)); }

    template <typename T = QAbstractButton>
    T *control(const char *name) const
    {
        T *found = window->findChild<T *>(QString::fromLatin1(name));
        if (!found)
            qFatal("no control named %s", name);
        return found;
    }

    TextPane *pane(const char *name) const { return control<TextPane>(name); }

    // Only sends the click. Nothing here waits for what the handler starts, so boxes it raises are
    // appended as they occur.
    void click(const char *buttonName) { QTest::mouseClick(control(buttonName), Qt::LeftButton); }

    QTemporaryDir m_home;
    std::vector<ShownBox> boxes;
    std::unique_ptr<TForm1> window;
};
