// Without a display Qt's xcb platform aborts the process with a hint to
// reinstall it. The program, and the sample server when it wants a window, say
// instead in one line what is missing and end with status 1; a platform chosen
// otherwise, or a server asked for no window, goes on as before.
#include "Waiting.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

enum class Display { Unset, Empty, NoServer };

const QString kQuillet = QStringLiteral("quillet");
const QString kServer = QStringLiteral("qiro-sample-server");

QString builtProgram(const QString &name)
{
    return QDir(qEnvironmentVariable("QUILLET_BIN_DIR")).filePath(name);
}

// Waits until the process has ended, however long a busy machine makes it take.
bool ends(QProcess &process, const QString &what)
{
    return waitUntil(what, [&] { return process.waitForFinished(100) || process.state() == QProcess::NotRunning; });
}

// Whether the process has loaded Qt's offscreen platform: it then runs on it,
// past every check of the display.
bool runsOffscreen(const QProcess &process)
{
    QFile maps(QStringLiteral("/proc/%1/maps").arg(process.processId()));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("/libqoffscreen.so");
}

// A display number that no X server reachable from here has taken (the test
// runs with X sockets of its own, so none but those it starts).
QString displayWithoutServer()
{
    for (int number = 90; number < 1000; ++number) {
        if (!QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number)) &&
            !QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(number)))
            return QStringLiteral(":%1").arg(number);
    }
    return {};
}

} // namespace

class TestDisplayRequired : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void refusesInOneLine_data();
    void refusesInOneLine();
    void goesOnWithoutXcb_data();
    void goesOnWithoutXcb();

private:
    void addColumns();
    // Starts `program` with `platform` in QT_QPA_PLATFORM (none when empty) and
    // DISPLAY as `display` says, from a home of its own.
    void start(QProcess &process, const QString &program, const QStringList &arguments, const QString &platform,
               Display display);

    QTemporaryDir m_home;
    QString m_noServer;
};

void TestDisplayRequired::initTestCase()
{
    QVERIFY(m_home.isValid());
    // A tester's own request documents: the program has no samples to set out
    // and says only what it says of the display.
    QVERIFY(QDir(m_home.path()).mkdir(QStringLiteral("XMLDocs")));
    m_noServer = displayWithoutServer();
    QVERIFY2(!m_noServer.isEmpty(), "every display number from 90 to 999 is taken");
    for (const QString &name : {kQuillet, kServer})
        QVERIFY2(QFile::exists(builtProgram(name)), qPrintable(builtProgram(name)));
}

void TestDisplayRequired::addColumns()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("platform");
    QTest::addColumn<Display>("display");
}

void TestDisplayRequired::start(QProcess &process, const QString &program, const QStringList &arguments,
                                const QString &platform, Display display)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Nothing that would lead Qt to Wayland or the tests' own platform.
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    if (!platform.isEmpty())
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    if (display == Display::Empty)
        environment.insert(QStringLiteral("DISPLAY"), QString());
    else if (display == Display::NoServer)
        environment.insert(QStringLiteral("DISPLAY"), m_noServer);
    environment.insert(QStringLiteral("HOME"), m_home.path());
    process.setProcessEnvironment(environment);
    process.start(builtProgram(program), arguments);
    QVERIFY2(process.waitForStarted(-1), qPrintable(process.errorString()));
}

void TestDisplayRequired::refusesInOneLine_data()
{
    addColumns();
    QTest::addColumn<QString>("line");

    const QString quillet =
        QStringLiteral("quillet: cannot open a graphical display (%1): Quillet needs an X11 display");
    const QString notSet = quillet.arg(QStringLiteral("DISPLAY is not set"));
    const QString noServer = QStringLiteral("cannot connect to X display '%1'").arg(m_noServer);
    QTest::newRow("quillet on xcb, DISPLAY unset") << kQuillet << QStringList() << "xcb" << Display::Unset << notSet;
    QTest::newRow("quillet on xcb, DISPLAY empty") << kQuillet << QStringList() << "xcb" << Display::Empty << notSet;
    QTest::newRow("quillet on Qt's default platform, DISPLAY empty")
        << kQuillet << QStringList() << "" << Display::Empty << notSet;
    QTest::newRow("quillet on xcb:nograb, DISPLAY unset")
        << kQuillet << QStringList() << "xcb:nograb" << Display::Unset << notSet;
    QTest::newRow("quillet, no X server at DISPLAY")
        << kQuillet << QStringList() << "xcb" << Display::NoServer << quillet.arg(noServer);
    QTest::newRow("quillet -display naming no X server")
        << kQuillet << QStringList{QStringLiteral("-display"), m_noServer} << "xcb" << Display::Unset
        << quillet.arg(noServer);
    QTest::newRow("quillet -platform xcb over offscreen")
        << kQuillet << QStringList{QStringLiteral("-platform"), QStringLiteral("xcb")} << "offscreen" << Display::Unset
        << notSet;
    QTest::newRow("the server wanting a window, no X server at DISPLAY")
        << kServer << QStringList{QStringLiteral("--port"), QStringLiteral("0")} << "xcb" << Display::NoServer
        << QStringLiteral("qiro-sample-server: cannot open a graphical display for its window (%1); "
                          "run it with --no-window to serve without one")
               .arg(noServer);
}

void TestDisplayRequired::refusesInOneLine()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(QString, platform);
    QFETCH(Display, display);
    QFETCH(QString, line);

    QProcess process;
    start(process, program, arguments, platform, display);
    QVERIFY2(ends(process, program + QStringLiteral(" to refuse")), "it should end on its own");
    const QByteArray errors = process.readAllStandardError();
    QVERIFY2(process.exitStatus() == QProcess::NormalExit, errors.constData());
    QCOMPARE(process.exitCode(), 1);
    // Exactly the one line: nothing of Qt's own account before or after it.
    QCOMPARE(QString::fromLocal8Bit(errors), line + QLatin1Char('\n'));
    QCOMPARE(process.readAllStandardOutput(), QByteArray());
}

void TestDisplayRequired::goesOnWithoutXcb_data()
{
    addColumns();
    // What it prints on standard output once it is up; empty: it prints
    // nothing, and is up once it runs on the offscreen platform.
    QTest::addColumn<QByteArray>("ready");

    const QStringList anyPort{QStringLiteral("--port"), QStringLiteral("0")};
    QTest::newRow("quillet on offscreen, DISPLAY unset")
        << kQuillet << QStringList() << "offscreen" << Display::Unset << QByteArray();
    QTest::newRow("quillet -platform offscreen over xcb, DISPLAY unset")
        << kQuillet << QStringList{QStringLiteral("-platform"), QStringLiteral("offscreen")} << "xcb" << Display::Unset
        << QByteArray();
    // Qt moves on to the next platform of a list by itself.
    QTest::newRow("quillet on xcb;offscreen, no X server at DISPLAY")
        << kQuillet << QStringList() << "xcb;offscreen" << Display::NoServer << QByteArray();
    QTest::newRow("the server on xcb, DISPLAY unset: no window")
        << kServer << anyPort << "xcb" << Display::Unset << QByteArray("qiro-sample-server listening on port ");
    QTest::newRow("the server --no-window, no X server at DISPLAY")
        << kServer << (anyPort + QStringList{QStringLiteral("--no-window")}) << "xcb" << Display::NoServer
        << QByteArray("qiro-sample-server listening on port ");
}

void TestDisplayRequired::goesOnWithoutXcb()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(QString, platform);
    QFETCH(Display, display);
    QFETCH(QByteArray, ready);

    QProcess process;
    start(process, program, arguments, platform, display);
    QByteArray output;
    waitUntil(program + QStringLiteral(" to come up or end"), [&] {
        process.waitForReadyRead(100);
        output += process.readAllStandardOutput();
        const bool up = ready.isEmpty() ? runsOffscreen(process) : output.contains(ready);
        return up || process.state() == QProcess::NotRunning;
    });
    const bool running = process.state() == QProcess::Running;
    const QByteArray errors = process.readAllStandardError();
    process.kill();
    ends(process, program + QStringLiteral(" to end once killed"));

    QVERIFY2(running, qPrintable(QStringLiteral("it ended with status %1:\n%2")
                                     .arg(process.exitCode())
                                     .arg(QString::fromLocal8Bit(errors))));
    QVERIFY2(output.startsWith(ready), output.constData());
    QVERIFY2(!errors.contains("cannot open a graphical display"), errors.constData());
}

QTEST_GUILESS_MAIN(TestDisplayRequired)
#include "tst_display_required.moc"
