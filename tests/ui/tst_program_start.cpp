#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <dlfcn.h>

// The real program started as the tester starts it: it binds its client library
// at start and does not come up without it.
namespace {

constexpr char kLibraryFile[] = "libqiro.so.1";

// Long enough for a loaded machine; the program either ends at once or not at all.
constexpr int kExitTimeoutMs = 30000;

QString builtProgram()
{
    return QDir(qEnvironmentVariable("QUILLET_BIN_DIR")).filePath(QStringLiteral("quillet"));
}

} // namespace

class TestProgramStart : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void refusesToStartWithoutItsLibrary();
    void refusesALibraryWithoutAnOperation_data();
    void refusesALibraryWithoutAnOperation();
    void startsAndKeepsRunningWithItsLibrary();
    void setsOutTheSamplesWhereTheyLieBesideIt_data();
    void setsOutTheSamplesWhereTheyLieBesideIt();

private:
    // The program on the offscreen platform, with a home of its own and no extra
    // library path, so only what lies beside it or on the system can be found.
    void start(QProcess &program, const QString &path);
    QString copyProgramInto(const QTemporaryDir &folder);
    // Starts the program at `path` and checks it ends by itself, failing, with
    // `mention` in what it says on standard error.
    void expectRefusal(const QString &path, const QByteArray &mention);

    QTemporaryDir m_home;
};

void TestProgramStart::initTestCase()
{
    QVERIFY(m_home.isValid());
    QVERIFY2(QFile::exists(builtProgram()), qPrintable(builtProgram()));
}

void TestProgramStart::start(QProcess &program, const QString &path)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("LD_LIBRARY_PATH"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("HOME"), m_home.path());
    program.setProcessEnvironment(environment);
    program.setProgram(path);
    program.start();
    QVERIFY2(program.waitForStarted(), qPrintable(program.errorString()));
}

QString TestProgramStart::copyProgramInto(const QTemporaryDir &folder)
{
    const QString copy = folder.filePath(QStringLiteral("quillet"));
    if (!QFile::copy(builtProgram(), copy))
        return {};
    return copy;
}

void TestProgramStart::expectRefusal(const QString &path, const QByteArray &mention)
{
    QProcess quillet;
    start(quillet, path);

    QVERIFY2(quillet.waitForFinished(kExitTimeoutMs), "the program should end on its own, without a window");
    const QByteArray errors = quillet.readAllStandardError();
    QCOMPARE(quillet.exitStatus(), QProcess::NormalExit);
    QVERIFY2(quillet.exitCode() != 0, errors.constData());
    QVERIFY2(errors.contains(mention), errors.constData());
}

void TestProgramStart::refusesToStartWithoutItsLibrary()
{
    if (void *systemCopy = dlopen(kLibraryFile, RTLD_LAZY | RTLD_LOCAL)) {
        dlclose(systemCopy);
        QSKIP("the system's library path holds a libqiro.so.1, which the program would load");
    }
    const QTemporaryDir folder;
    const QString program = copyProgramInto(folder);
    QVERIFY(!program.isEmpty());
    expectRefusal(program, kLibraryFile);
}

void TestProgramStart::refusesALibraryWithoutAnOperation_data()
{
    QTest::addColumn<QString>("operation");
    // The first, a middle and the last of the operations the program binds.
    QTest::newRow("without QIRORegisterReceive") << QStringLiteral("QIRORegisterReceive");
    QTest::newRow("without QIROSend") << QStringLiteral("QIROSend");
    QTest::newRow("without QIRODebugWrite") << QStringLiteral("QIRODebugWrite");
}

void TestProgramStart::refusesALibraryWithoutAnOperation()
{
    QFETCH(QString, operation);
    const QString fixture =
        QStringLiteral(QIRO_FIXTURE_ROOT "/without-%1/%2").arg(operation, QString::fromLatin1(kLibraryFile));
    QVERIFY2(QFile::exists(fixture), qPrintable(fixture));
    const QTemporaryDir folder;
    const QString program = copyProgramInto(folder);
    QVERIFY(!program.isEmpty());
    QVERIFY(QFile::copy(fixture, folder.filePath(QString::fromLatin1(kLibraryFile))));
    expectRefusal(program, operation.toLatin1());
}

void TestProgramStart::startsAndKeepsRunningWithItsLibrary()
{
    QProcess quillet;
    start(quillet, builtProgram());

    // Running is shown only by not having ended: give it a second to fail.
    const bool endedOnItsOwn = quillet.waitForFinished(1000);
    const QByteArray errors = quillet.readAllStandardError();
    quillet.kill();
    quillet.waitForFinished(kExitTimeoutMs);
    QVERIFY2(!endedOnItsOwn, errors.constData());
    QVERIFY2(!errors.contains(kLibraryFile), errors.constData());
}

void TestProgramStart::setsOutTheSamplesWhereTheyLieBesideIt_data()
{
    QTest::addColumn<bool>("fromBuildTree");
    QTest::newRow("the build tree's program: the source tree's samples") << true;
    QTest::newRow("a copy with none beside it: nothing") << false;
}

// Started from the build tree with no ~/XMLDocs, the program finds the source
// tree's samples where an installed one finds its own, and sets them out.
void TestProgramStart::setsOutTheSamplesWhereTheyLieBesideIt()
{
    QFETCH(bool, fromBuildTree);
    const QTemporaryDir home;
    const QTemporaryDir elsewhere;
    QVERIFY(home.isValid() && elsewhere.isValid());
    const QString program = fromBuildTree ? builtProgram() : copyProgramInto(elsewhere);
    QVERIFY(!program.isEmpty());

    // Without a display it ends right after setting them out.
    QProcess quillet;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("HOME"), home.path());
    quillet.setProcessEnvironment(environment);
    quillet.start(program, {});
    QVERIFY2(quillet.waitForFinished(kExitTimeoutMs), "the program should end on its own without a display");
    const QByteArray errors = quillet.readAllStandardError();
    QVERIFY2(quillet.exitCode() == 1, errors.constData());

    const QDir folder(home.filePath(QStringLiteral("XMLDocs")));
    if (!fromBuildTree) {
        QVERIFY2(!folder.exists(), errors.constData());
        QVERIFY2(!errors.contains("XMLDocs"), errors.constData());
        return;
    }
    const QDir samples(qEnvironmentVariable("QUILLET_SOURCE_DIR") + QStringLiteral("/samples/XMLDocs"));
    const QStringList names = samples.entryList({QStringLiteral("*.xml")}, QDir::Files);
    QVERIFY2(names.contains(QStringLiteral("showCatalog.xml")), qPrintable(samples.path()));
    QCOMPARE(folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), names);
    for (const QString &name : names) {
        QFile set(folder.filePath(name));
        QFile sample(samples.filePath(name));
        QVERIFY(set.open(QIODevice::ReadOnly) && sample.open(QIODevice::ReadOnly));
        QVERIFY2(set.readAll() == sample.readAll(), qPrintable(name));
        // A copy of the tester's own, not a link into the source tree.
        QVERIFY(!QFileInfo(set).isSymLink());
    }
    const QByteArray said = "quillet: created " + QFile::encodeName(folder.path()) + " with " +
                            QByteArray::number(names.size()) + " sample request documents from " +
                            QFile::encodeName(samples.canonicalPath()) + "\n";
    QVERIFY2(errors.startsWith(said), errors.constData());
}

QTEST_GUILESS_MAIN(TestProgramStart)
#include "tst_program_start.moc"
