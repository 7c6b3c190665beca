#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// scripts/run-quillet without a display: Quillet on a virtual X server with the
// sample documents set out and the sample server started, and nothing said
// but what the script and Quillet say.
class TestRunQuillet : public QObject {
    Q_OBJECT

private slots:
    void withoutADisplayOnlyQuilletSpeaks();
};

void TestRunQuillet::withoutADisplayOnlyQuilletSpeaks()
{
    const QString source = qEnvironmentVariable("QUILLET_SOURCE_DIR");
    const QString bin = qEnvironmentVariable("QUILLET_BIN_DIR");
    QVERIFY2(!source.isEmpty() && !bin.isEmpty(), "QUILLET_SOURCE_DIR and QUILLET_BIN_DIR must be set");
    const QTemporaryDir home;
    const QTemporaryDir temporary; // the script's TMPDIR: what it leaves there is seen
    const QTemporaryDir build;     // a build folder of its own for the screenshot, its bin the real one
    QVERIFY(home.isValid() && temporary.isValid() && build.isValid());
    QVERIFY(QFile::link(bin, build.filePath(QStringLiteral("bin"))));

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS",
                             "QT_QPA_PLATFORM", "QUILLET_KEEP_RUNNING"})
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("TMPDIR"), temporary.path());
    QProcess script;
    script.setProcessEnvironment(environment);
    script.setProcessChannelMode(QProcess::MergedChannels);
    script.start(source + QStringLiteral("/scripts/run-quillet"), {build.path()});
    QVERIFY2(script.waitForStarted(), qPrintable(script.errorString()));
    // It ends by itself once the screenshot is taken.
    QVERIFY2(script.waitForFinished(150000), "the script did not end");
    const QString said = QString::fromLocal8Bit(script.readAll());
    QVERIFY2(script.exitStatus() == QProcess::NormalExit && script.exitCode() == 0, qPrintable(said));

    QVERIFY2(said.contains(QStringLiteral("No display: running on the virtual X server")), qPrintable(said));
    QVERIFY2(said.contains(QStringLiteral("quillet: created %1 with ").arg(home.filePath(QStringLiteral("XMLDocs")))),
             qPrintable(said));
    QVERIFY2(QFileInfo::exists(home.filePath(QStringLiteral("XMLDocs/showCatalog.xml"))), qPrintable(said));
    QVERIFY2(QFileInfo(build.filePath(QStringLiteral("quillet-screenshot.png"))).size() > 0, qPrintable(said));
    // Qt finds a private runtime folder and has nothing to say of it, and the
    // folder is gone again.
    QVERIFY2(!said.contains(QStringLiteral("XDG_RUNTIME_DIR")) && !said.contains(QStringLiteral("QStandardPaths")),
             qPrintable(said));
    QVERIFY2(QDir(temporary.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty(),
             qPrintable(QDir(temporary.path())
                            .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                            .join(QStringLiteral(", "))));
}

QTEST_GUILESS_MAIN(TestRunQuillet)
#include "tst_run_quillet.moc"
