// The tree `cmake --install` lays out, staged through DESTDIR under a prefix that
// is no system one: what lies where, and that the staged program finds the staged
// library and the staged library finds the staged server, with nothing of the
// build tree or the system in between.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <filesystem>

namespace {

constexpr char kPrefix[] = "/opt/quillet";
constexpr quint16 kPort = 17943;
constexpr int kInstallTimeoutMs = 120000;
constexpr int kTimeoutMs = 20000;
// Without its library the program ends at once; with it, it runs until closed.
constexpr int kKeepsRunningMs = 1000;

const QString kLibrary = QStringLiteral("libqiro.so.1");

QString libDir()
{
    return QStringLiteral(QUILLET_INSTALL_LIBDIR);
}

// Where the library looks for the server: ../libexec/quillet from its own folder.
QString serverPath()
{
    return QDir::cleanPath(libDir() + QStringLiteral("/../libexec/quillet/qiro-sample-server"));
}

// An environment that leads to neither the build tree nor a display.
QProcessEnvironment plainEnvironment(const QString &home)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"LD_LIBRARY_PATH", "LD_PRELOAD", "DISPLAY", "WAYLAND_DISPLAY", "DESTDIR"})
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return environment;
}

// Processes whose program is the file at `path`.
QList<qint64> processesRunning(const QString &path)
{
    const QString wanted = QFileInfo(path).canonicalFilePath();
    QList<qint64> found;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        if (isPid && QFileInfo(QStringLiteral("/proc/%1/exe").arg(entry)).canonicalFilePath() == wanted)
            found << pid;
    }
    return found;
}

bool listening()
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), kPort);
    return socket.waitForConnected(2000);
}

void stopProcess(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(kTimeoutMs)) {
        process.kill();
        process.waitForFinished(kTimeoutMs);
    }
}

} // namespace

class StagedInstall : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void installsFile_data();
    void installsFile();
    void installsSamplesUnchanged();
    void desktopEntryNamesProgramAndIcon();
    void programLoadsStagedLibrary();
    void libraryStartsStagedServer();
    void cleanupTestCase();

private:
    QString staged(const QString &relative) const
    {
        return m_stage.path() + QLatin1String(kPrefix) + QLatin1Char('/') + relative;
    }

    QTemporaryDir m_stage;
    QTemporaryDir m_home;
    qint64 m_serverPid = 0;
};

void StagedInstall::initTestCase()
{
    QVERIFY(m_stage.isValid() && m_home.isValid());
    QProcess install;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DESTDIR"), m_stage.path());
    install.setProcessEnvironment(environment);
    install.setProcessChannelMode(QProcess::MergedChannels);
    install.start(QStringLiteral(QUILLET_CMAKE_COMMAND),
                  {QStringLiteral("--install"), QStringLiteral(QUILLET_BUILD_DIR), QStringLiteral("--prefix"),
                   QLatin1String(kPrefix)});
    QVERIFY2(install.waitForFinished(kInstallTimeoutMs), "cmake --install did not finish");
    const QByteArray output = install.readAll();
    QVERIFY2(install.exitStatus() == QProcess::NormalExit && install.exitCode() == 0, output.constData());
}

void StagedInstall::installsFile_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("executable");
    QTest::addColumn<bool>("link");

    QTest::newRow("the program") << QStringLiteral("bin/quillet") << true << false;
    QTest::newRow("the client library under its soname") << libDir() + QLatin1Char('/') + kLibrary << false << true;
    QTest::newRow("the library's link for linking") << libDir() + QStringLiteral("/libqiro.so") << false << true;
    QTest::newRow("the sample server, where the library looks") << serverPath() << true << false;
    QTest::newRow("the C header") << QStringLiteral("include/qiro.h") << false << false;
    QTest::newRow("the desktop entry") << QStringLiteral("share/applications/quillet.desktop") << false << false;
    QTest::newRow("the icon") << QStringLiteral("share/icons/hicolor/scalable/apps/quillet.svg") << false << false;
}

void StagedInstall::installsFile()
{
    QFETCH(QString, path);
    QFETCH(bool, executable);
    QFETCH(bool, link);

    const QFileInfo file(staged(path));
    QVERIFY2(file.exists(), qPrintable(file.filePath() + QStringLiteral(" is missing")));
    QCOMPARE(file.isSymLink(), link);
    if (link) {
        // Relative links within the library folder, so the tree may move.
        QVERIFY2(std::filesystem::read_symlink(file.filePath().toStdString()).is_relative(),
                 qPrintable(file.filePath() + QStringLiteral(" is an absolute link")));
        const QFileInfo target(file.canonicalFilePath());
        QVERIFY2(target.isFile(), qPrintable(file.filePath() + QStringLiteral(" leads to no file")));
        QCOMPARE(target.absolutePath(), QFileInfo(file.absolutePath()).canonicalFilePath());
    }
    QCOMPARE(file.isExecutable(), executable);
}

void StagedInstall::installsSamplesUnchanged()
{
    const QDir samples(qEnvironmentVariable("QUILLET_SOURCE_DIR") + QStringLiteral("/samples/XMLDocs"));
    const QStringList names = samples.entryList({QStringLiteral("*.xml")}, QDir::Files);
    QVERIFY2(!names.isEmpty(), qPrintable(samples.path()));
    const QDir installed(staged(QStringLiteral("share/quillet/XMLDocs")));
    QCOMPARE(installed.entryList(QDir::Files), names);
    for (const QString &name : names) {
        QFile source(samples.filePath(name));
        QFile copy(installed.filePath(name));
        QVERIFY(source.open(QIODevice::ReadOnly) && copy.open(QIODevice::ReadOnly));
        QVERIFY2(source.readAll() == copy.readAll(), qPrintable(name));
    }
}

void StagedInstall::desktopEntryNamesProgramAndIcon()
{
    const QString entryPath = staged(QStringLiteral("share/applications/quillet.desktop"));
    QFile entry(entryPath);
    QVERIFY(entry.open(QIODevice::ReadOnly | QIODevice::Text));
    QHash<QString, QString> keys;
    for (const QByteArray &line : entry.readAll().split('\n')) {
        const qsizetype equals = line.indexOf('=');
        if (equals > 0)
            keys.insert(QString::fromUtf8(line.left(equals)), QString::fromUtf8(line.mid(equals + 1)));
    }
    QCOMPARE(keys.value(QStringLiteral("Type")), QStringLiteral("Application"));
    // The menu starts the program by name from the PATH, and finds the icon by name
    // in the icon theme.
    const QString program = keys.value(QStringLiteral("Exec")).section(QLatin1Char(' '), 0, 0);
    QVERIFY2(QFileInfo(staged(QStringLiteral("bin/") + program)).isExecutable(), qPrintable(program));
    const QString icon = keys.value(QStringLiteral("Icon"));
    QVERIFY2(QFileInfo::exists(staged(QStringLiteral("share/icons/hicolor/scalable/apps/%1.svg").arg(icon))),
             qPrintable(icon));

    // desktop-file-utils knows the rest of the format, where it is installed.
    const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    if (!validator.isEmpty()) {
        QProcess validate;
        validate.setProcessChannelMode(QProcess::MergedChannels);
        validate.start(validator, {entryPath});
        QVERIFY(validate.waitForFinished(kTimeoutMs));
        const QByteArray complaints = validate.readAll();
        QVERIFY2(validate.exitCode() == 0 && !complaints.contains("error:"), complaints.constData());
    }
}

void StagedInstall::programLoadsStagedLibrary()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // A sanitized program pulls in its runtime first and the loader's trace no
    // longer shows where the library came from; the plain build checks this.
    QSKIP("the loader trace is checked in the plain build");
#endif
    QProcess program;
    QProcessEnvironment environment = plainEnvironment(m_home.path());
    // The loader names each library as it runs its initialisers.
    environment.insert(QStringLiteral("LD_DEBUG"), QStringLiteral("files"));
    program.setProcessEnvironment(environment);
    program.start(staged(QStringLiteral("bin/quillet")));
    QVERIFY(program.waitForStarted(kTimeoutMs));

    static const QRegularExpression init(QStringLiteral("calling init: (\\S*/libqiro\\.so\\.1)\\n"));
    QByteArray errors;
    QRegularExpressionMatch loaded;
    const bool found = QTest::qWaitFor([&] {
        errors += program.readAllStandardError();
        loaded = init.match(QString::fromLocal8Bit(errors));
        return loaded.hasMatch() || program.state() == QProcess::NotRunning;
    }, kTimeoutMs);
    const QString report = QString::fromLocal8Bit(errors.right(3000));
    QVERIFY2(found && loaded.hasMatch(), qPrintable(QStringLiteral("the program loaded no libqiro.so.1:\n") + report));
    QCOMPARE(QFileInfo(loaded.captured(1)).canonicalFilePath(),
             QFileInfo(staged(libDir() + QLatin1Char('/') + kLibrary)).canonicalFilePath());

    const bool ended = QTest::qWaitFor([&] { return program.state() == QProcess::NotRunning; }, kKeepsRunningMs);
    QVERIFY2(!ended, qPrintable(QStringLiteral("the program ended with status %1:\n%2")
                                    .arg(program.exitCode())
                                    .arg(QString::fromLocal8Bit(program.readAllStandardError().right(3000)))));
    stopProcess(program);
}

void StagedInstall::libraryStartsStagedServer()
{
    QVERIFY2(!listening(), "something already listens on port 17943 in this network namespace");

    QProcess starter;
    starter.setProcessEnvironment(plainEnvironment(m_home.path()));
    starter.start(QStringLiteral(QUILLET_START_SERVER), {staged(libDir() + QLatin1Char('/') + kLibrary)});
    QVERIFY(starter.waitForFinished(kTimeoutMs));
    const QByteArray answer = starter.readAllStandardOutput().trimmed();
    const QByteArray account = starter.readAllStandardError();

    // The server runs in a session of its own; it is found, and later stopped, by
    // its program file.
    const QList<qint64> servers = processesRunning(staged(serverPath()));
    if (!servers.isEmpty())
        m_serverPid = servers.first();
    QVERIFY2(answer == "1", qPrintable(QStringLiteral("QIROStartServer answered '%1':\n%2")
                                           .arg(QString::fromUtf8(answer), QString::fromLocal8Bit(account))));
    QCOMPARE(servers.size(), 1);

    // It is the sample server that listens: it greets each new connection.
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), kPort);
    QVERIFY(socket.waitForConnected(kTimeoutMs));
    QByteArray greeting;
    QVERIFY2(QTest::qWaitFor([&] {
        socket.waitForReadyRead(100);
        greeting += socket.readAll();
        return greeting.contains("</Hello>");
    }, kTimeoutMs), greeting.constData());
}

void StagedInstall::cleanupTestCase()
{
    if (m_serverPid > 0) {
        ::kill(pid_t(m_serverPid), SIGTERM);
        const QString proc = QStringLiteral("/proc/%1").arg(m_serverPid);
        if (!QTest::qWaitFor([&] { return !QFileInfo::exists(proc); }, kTimeoutMs))
            ::kill(pid_t(m_serverPid), SIGKILL);
    }
}

QTEST_GUILESS_MAIN(StagedInstall)
#include "tst_staged_install.moc"
