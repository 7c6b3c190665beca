// The tree `cmake --install` lays out, staged through DESTDIR under a prefix that
// is no system one: what lies where, and that the staged program finds the staged
// library and the staged library finds the staged server, with nothing of the
// build tree or the system in between; the manual pages, the Debian documents
// and the pkg-config file a package carries; and the sample documents the staged
// program sets out for a tester.
#include <QDir>
#include <QDirIterator>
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

// The install prefix handed to cmake --install; staged() puts it under the temporary stage, so
// nothing lands under the real prefix.
constexpr char kPrefix[] = "/opt/quillet";
// The port the sample server listens on; libraryStartsStagedServer first checks it is free, then
// connects here to read the greeting.
constexpr quint16 kPort = 17943;
// Bounds the install and every runToEnd child, including compiling the pkg-config client and
// rendering manual pages, which can take far longer than one process start or stop.
constexpr int kInstallTimeoutMs = 120000;
// Bounds waits for starting, stopping and connecting, and the polls for the loader trace and the
// server greeting.
constexpr int kTimeoutMs = 20000;
// Without its library the program ends at once; with it, it runs until closed.
constexpr int kKeepsRunningMs = 1000;

// The library's file name under its soname; installsFile expects it as a relative link, and
// programLoadsStagedLibrary looks for this name in the loader trace.
const QString kLibrary = QStringLiteral("libqiro.so.1");

QString libDir()
{
    // The library folder relative to the prefix, given at compile time; every library path in the
    // tests is built from it, never from a fixed lib.
    return QStringLiteral(QUILLET_INSTALL_LIBDIR);
}

const QString kManualPages = QStringLiteral("share/man/man1");
const QString kPackageDocs = QStringLiteral("share/doc/quillet");

// Where the library looks for the server: ../libexec/quillet from its own folder.
QString serverPath()
{
    // cleanPath folds the "..", so the result stays relative to the prefix: a libDir of lib gives
    // libexec/quillet/qiro-sample-server, and lib/x86_64-linux-gnu gives
    // lib/libexec/quillet/qiro-sample-server; callers pass it through staged().
    return QDir::cleanPath(libDir() + QStringLiteral("/../libexec/quillet/qiro-sample-server"));
}

// An environment that leads to neither the build tree nor a display.
QProcessEnvironment plainEnvironment(const QString &home)
{
    // Starts from the test's own environment and strips what could let a child load build-tree
    // libraries (LD_LIBRARY_PATH, LD_PRELOAD), reach a real display, or inherit the staging
    // DESTDIR.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"LD_LIBRARY_PATH", "LD_PRELOAD", "DISPLAY", "WAYLAND_DISPLAY", "DESTDIR"})
        environment.remove(QString::fromLatin1(name));
    // A separate HOME keeps the program's first-run setup of sample documents out of the real home
    // folder.
    environment.insert(QStringLiteral("HOME"), home);
    // offscreen lets the GUI program run with no display; setsOutSampleDocumentsOnlyWhereNoneAre
    // overrides it with xcb so the program stops right after its startup work.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return environment;
}

// Processes whose program is the file at `path`.
QList<qint64> processesRunning(const QString &path)
{
    // Compared by canonical path, so links or ".." in the given path do not hide a match with the
    // resolved /proc exe link.
    const QString wanted = QFileInfo(path).canonicalFilePath();
    QList<qint64> found;
    // Each numeric entry of /proc is a process whose exe link names its program file; names such
    // as "self" fail toLongLong and are skipped.
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        if (isPid && QFileInfo(QStringLiteral("/proc/%1/exe").arg(entry)).canonicalFilePath() == wanted)
            found << pid;
    }
    return found;
}

// True when a connection to the server port on the loopback address succeeds within two seconds;
// used to make sure the port is free before the library starts its server.
bool listening()
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), kPort);
    return socket.waitForConnected(2000);
}

// The result of a child run by runToEnd; status and both outputs are filled even when ok is false,
// so callers test ok before trusting status.
struct Finished {
    bool ok = false; // started and ended by itself, with an exit status
    int status = -1;
    QByteArray output;
    QByteArray errors;
};

// Runs a program to its end with the given environment, keeping standard output and standard error
// apart so callers can match one and print the other.
Finished runToEnd(const QString &program, const QStringList &arguments,
                  const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    Finished finished;
    // ok needs the child both to end within kInstallTimeoutMs and to end normally; a crash or a
    // kill by signal leaves ok false.
    finished.ok = process.waitForFinished(kInstallTimeoutMs) && process.exitStatus() == QProcess::NormalExit;
    finished.status = process.exitCode();
    finished.output = process.readAllStandardOutput();
    finished.errors = process.readAllStandardError();
    // A program that cannot be started, or a timeout, adds Qt's description to errors, so
    // assertion messages that print errors say why nothing ran.
    if (process.error() != QProcess::UnknownError)
        finished.errors += process.errorString().toLocal8Bit();
    return finished;
}

// The text of a gzip'd file, through gzip itself; empty when it is no gzip file.
QByteArray gunzipped(const QString &path)
{
    // Uses the system gzip with -dc, writing to stdout; a non-gzip file, a missing file or a
    // missing gzip all give an empty result.
    const Finished gzip = runToEnd(QStringLiteral("gzip"), {QStringLiteral("-dc"), path});
    return gzip.ok && gzip.status == 0 ? gzip.output : QByteArray();
}

// Every entry under `root`, links not followed: a file by its content, a
// folder as "folder", a link by where it leads.
QMap<QString, QByteArray> snapshot(const QString &root)
{
    // Keys are paths relative to root, so two snapshots of the same folder compare entry by entry,
    // and QMap keeps them sorted for the comparison.
    QMap<QString, QByteArray> entries;
    // Hidden and System take in dotfiles and broken links; without FollowSymlinks the iterator
    // does not descend through a link to a folder.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo entry(it.next());
        const QString name = QDir(root).relativeFilePath(entry.filePath());
        // The link test comes first because isDir and opening the file would follow a link to its
        // target; a dangling link still records where it points.
        if (entry.isSymLink()) {
            entries.insert(name, "link to " + entry.symLinkTarget().toUtf8());
        } else if (entry.isDir()) {
            entries.insert(name, "folder");
        } else {
            QFile file(entry.filePath());
            // An unreadable file records a fixed marker rather than failing, so a comparison still
            // shows which entry differs.
            entries.insert(name, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("unreadable"));
        }
    }
    return entries;
}

// Sends SIGTERM first and kills only after kTimeoutMs, then waits again so the child has ended
// before the QProcess goes out of scope.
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

// Each private slot is a test that reads the tree initTestCase stages; m_stage holds that tree,
// m_home a home folder for the programs the tests start.
class StagedInstall : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void installsFile_data();
    void installsFile();
    void installsSamplesUnchanged();
    void desktopEntryNamesProgramAndIcon();
    void manualPageNamesItsCommand_data();
    void manualPageNamesItsCommand();
    void serverManualPageCoversEveryOption();
    void packageDocumentsAreDebians();
    void pkgConfigBuildsAClientOfTheLibrary();
    void setsOutSampleDocumentsOnlyWhereNoneAre_data();
    void setsOutSampleDocumentsOnlyWhereNoneAre();
    void programLoadsStagedLibrary();
    void libraryStartsStagedServer();
    void cleanupTestCase();

private:
    // Maps a prefix-relative path to its staged copy: bin/quillet becomes
    // <stage>/opt/quillet/bin/quillet, the layout DESTDIR gives cmake --install.
    QString staged(const QString &relative) const
    {
        return m_stage.path() + QLatin1String(kPrefix) + QLatin1Char('/') + relative;
    }

    // Removed with the test object, and the whole staged install with it.
    QTemporaryDir m_stage;
    // The home shared by the tests that run the staged program, the server or the client; the
    // sample-document test makes a fresh one for each row instead.
    QTemporaryDir m_home;
    // The server that the library started, found through /proc; cleanupTestCase stops it, and 0
    // means none was seen.
    qint64 m_serverPid = 0;
};

// Runs before every other test; when it fails, Qt Test runs none of the others, since they all
// read the tree it stages.
void StagedInstall::initTestCase()
{
    QVERIFY(m_stage.isValid() && m_home.isValid());
    QProcess install;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // DESTDIR puts the temporary stage in front of every install destination, so files go to
    // <stage>/opt/quillet/... and not to the prefix itself.
    environment.insert(QStringLiteral("DESTDIR"), m_stage.path());
    install.setProcessEnvironment(environment);
    // Merged channels, so a failed install reports cmake's messages and errors together in one
    // assertion message.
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
    // Each row gives a prefix-relative path, whether the file must be executable, and whether it
    // must be a symbolic link.
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("executable");
    QTest::addColumn<bool>("link");

    QTest::newRow("the program") << QStringLiteral("bin/quillet") << true << false;
    // The soname and the development link are both links; installsFile checks that each is
    // relative and resolves to a real file in the same folder.
    QTest::newRow("the client library under its soname") << libDir() + QLatin1Char('/') + kLibrary << false << true;
    QTest::newRow("the library's link for linking") << libDir() + QStringLiteral("/libqiro.so") << false << true;
    // The server must be exactly where serverPath puts it, since the library finds it relative to
    // its own folder.
    QTest::newRow("the sample server, where the library looks") << serverPath() << true << false;
    QTest::newRow("the C header") << QStringLiteral("include/qiro.h") << false << false;
    QTest::newRow("the desktop entry") << QStringLiteral("share/applications/quillet.desktop") << false << false;
    QTest::newRow("the icon") << QStringLiteral("share/icons/hicolor/scalable/apps/quillet.svg") << false << false;
    QTest::newRow("the program's manual page") << kManualPages + QStringLiteral("/quillet.1.gz") << false << false;
    QTest::newRow("the server's manual page")
        << kManualPages + QStringLiteral("/qiro-sample-server.1.gz") << false << false;
    QTest::newRow("the copyright file") << kPackageDocs + QStringLiteral("/copyright") << false << false;
    QTest::newRow("the changelog") << kPackageDocs + QStringLiteral("/changelog.gz") << false << false;
    QTest::newRow("the pkg-config file") << libDir() + QStringLiteral("/pkgconfig/libqiro.pc") << false << false;
}

void StagedInstall::installsFile()
{
    QFETCH(QString, path);
    QFETCH(bool, executable);
    QFETCH(bool, link);

    const QFileInfo file(staged(path));
    QVERIFY2(file.exists(), qPrintable(file.filePath() + QStringLiteral(" is missing")));
    // An exact comparison: a row that expects a plain file fails when the entry was installed as a
    // link.
    QCOMPARE(file.isSymLink(), link);
    if (link) {
        // Relative links within the library folder, so the tree may move.
        QVERIFY2(std::filesystem::read_symlink(file.filePath().toStdString()).is_relative(),
                 qPrintable(file.filePath() + QStringLiteral(" is an absolute link")));
        // canonicalFilePath follows the whole chain of links, so target is the final file even
        // when one link leads to another.
        const QFileInfo target(file.canonicalFilePath());
        QVERIFY2(target.isFile(), qPrintable(file.filePath() + QStringLiteral(" leads to no file")));
        // Both sides are resolved before the comparison, so the final file must lie in the library
        // folder itself and no link leads out of it.
        QCOMPARE(target.absolutePath(), QFileInfo(file.absolutePath()).canonicalFilePath());
    }
    // For a link isExecutable reports the target's permission, so the library rows assert the file
    // the link leads to is not executable.
    QCOMPARE(file.isExecutable(), executable);
}

void StagedInstall::installsSamplesUnchanged()
{
    // The source tree comes from QUILLET_SOURCE_DIR in the environment; when the variable is
    // unset, the folder holds no samples and the non-empty check reports it.
    const QDir samples(qEnvironmentVariable("QUILLET_SOURCE_DIR") + QStringLiteral("/samples/XMLDocs"));
    const QStringList names = samples.entryList({QStringLiteral("*.xml")}, QDir::Files);
    QVERIFY2(!names.isEmpty(), qPrintable(samples.path()));
    const QDir installed(staged(QStringLiteral("share/quillet/XMLDocs")));
    // Compares the whole installed file list with the source's .xml files, both in QDir's default
    // name order, so an extra or a missing file fails.
    QCOMPARE(installed.entryList(QDir::Files), names);
    for (const QString &name : names) {
        QFile source(samples.filePath(name));
        QFile copy(installed.filePath(name));
        QVERIFY(source.open(QIODevice::ReadOnly) && copy.open(QIODevice::ReadOnly));
        // Byte for byte, so the install may not rewrite a sample in any way.
        QVERIFY2(source.readAll() == copy.readAll(), qPrintable(name));
    }
}

void StagedInstall::desktopEntryNamesProgramAndIcon()
{
    const QString entryPath = staged(QStringLiteral("share/applications/quillet.desktop"));
    QFile entry(entryPath);
    QVERIFY(entry.open(QIODevice::ReadOnly | QIODevice::Text));
    QHash<QString, QString> keys;
    // A minimal key=value parse: group headers, comments and lines with no "=" are skipped, as is
    // a line starting with "=", since equals must be past the first character.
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
    // The Icon key is a bare name; the scalable SVG of that name must be in the hicolor theme of
    // the stage.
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
        // Warnings pass; a non-zero exit or any "error:" line fails, with the validator's output
        // as the message.
        QVERIFY2(validate.exitCode() == 0 && !complaints.contains("error:"), complaints.constData());
    }
}

void StagedInstall::manualPageNamesItsCommand_data()
{
    QTest::addColumn<QString>("command");
    QTest::newRow("quillet(1)") << QStringLiteral("quillet");
    QTest::newRow("qiro-sample-server(1)") << QStringLiteral("qiro-sample-server");
}

void StagedInstall::manualPageNamesItsCommand()
{
    QFETCH(QString, command);
    const QString page = staged(kManualPages + QLatin1Char('/') + command + QStringLiteral(".1.gz"));
    // The page is read through gzip, so a page installed uncompressed under the .gz name gives an
    // empty text and fails here.
    const QByteArray roff = gunzipped(page);
    QVERIFY2(!roff.isEmpty(), qPrintable(page + QStringLiteral(" is no gzip file")));

    // What apropos and whatis read: the NAME section's "command \- summary".
    QByteArray escaped = command.toUtf8();
    // roff writes a literal hyphen as \-, so qiro-sample-server appears in the page as
    // qiro\-sample\-server; the command is spelled the same way before it goes into the pattern.
    escaped.replace("-", "\\-");
    // Matches a ".SH NAME" line directly followed by the command, a space, \-, a space and a
    // non-blank summary; MultilineOption lets ^ match at the start of any line.
    const QRegularExpression name(
        QStringLiteral("^\\.SH NAME\\n%1 \\\\- \\S").arg(QRegularExpression::escape(QString::fromUtf8(escaped))),
        QRegularExpression::MultilineOption);
    QVERIFY2(name.match(QString::fromUtf8(roff)).hasMatch(), roff.left(400).constData());

    // man itself reads it without a complaint from groff, where it is installed.
    const QString man = QStandardPaths::findExecutable(QStringLiteral("man"));
    // The skip ends only this row, after its NAME section has already passed.
    if (man.isEmpty())
        QSKIP("man is not installed; the page's NAME section is checked above");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // A fixed UTF-8 locale and an 80-column width keep man's layout the same on every machine for
    // the match below.
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    environment.insert(QStringLiteral("MANWIDTH"), QStringLiteral("80"));
    // --warnings has groff report problems on standard error, and -l reads the given file instead
    // of searching the manual path; any text on standard error fails the next check.
    const Finished rendered = runToEnd(man, {QStringLiteral("--warnings"), QStringLiteral("-l"), page}, environment);
    QVERIFY2(rendered.ok && rendered.status == 0, rendered.errors.constData());
    QVERIFY2(rendered.errors.isEmpty(), rendered.errors.constData());
    // Rendered, a hyphen may come out as one of Unicode's, and spaces stretch.
    QString hyphenated = QRegularExpression::escape(command);
    // escape turns each hyphen into \-, so replacing that with a class lets the rendered name use
    // an ASCII hyphen, U+2010 or U+2212.
    hyphenated.replace(QStringLiteral("\\-"), QStringLiteral("[-\\x{2010}\\x{2212}]"));
    // Rendered, NAME stands alone on its line and the name follows on the next, indented by one or
    // more spaces, with the dash between name and summary in any of the three forms.
    const QRegularExpression shown(QStringLiteral("\\nNAME\\n +%1 +[-\\x{2010}\\x{2212}] +\\S").arg(hyphenated));
    QVERIFY2(shown.match(QString::fromUtf8(rendered.output)).hasMatch(), rendered.output.left(400).constData());
}

void StagedInstall::serverManualPageCoversEveryOption()
{
    // Asks the staged server itself for --help in the plain environment, so the option list is the
    // one the installed program reports.
    const Finished help = runToEnd(staged(serverPath()), {QStringLiteral("--help")}, plainEnvironment(m_home.path()));
    QVERIFY2(help.ok && help.status == 0, help.errors.constData());
    // Each option line of the help: "  -h, --help   ..." or "  --port <N>   ...".
    static const QRegularExpression option(QStringLiteral("^  (?:-\\w, )?--([\\w-]+)"),
                                           QRegularExpression::MultilineOption);
    QStringList options;
    for (const QRegularExpressionMatch &match : option.globalMatch(QString::fromUtf8(help.output)))
        options << match.captured(1);
    // At least ten options guard against the pattern matching nothing after the help layout
    // changes; fewer fails with the help text shown.
    QVERIFY2(options.size() >= 10, help.output.constData());

    const QString roff =
        QString::fromUtf8(gunzipped(staged(kManualPages + QStringLiteral("/qiro-sample-server.1.gz"))));
    QStringList missing;
    for (const QString &name : options) {
        // An option's entry: a tagged paragraph whose tag starts with it.
        QString spelled = QStringLiteral("--") + name;
        // --port becomes \-\-port, as roff spells it.
        spelled.replace(QLatin1Char('-'), QStringLiteral("\\-"));
        // Matches ".TP" followed by a .B, .BI or .BR line whose tag has the option after the start
        // or a space, followed by a blank or a quote; that lookahead stops --port from matching a
        // tag for --portal.
        const QRegularExpression entry(
            QStringLiteral("^\\.TP\\n\\.B[IR]? (?:[^\\n]* )?%1(?=[\\s\"])").arg(QRegularExpression::escape(spelled)),
            QRegularExpression::MultilineOption);
        if (!entry.match(roff).hasMatch())
            missing << QStringLiteral("--") + name;
    }
    // Lists every option lacking an entry, not only the first, in one message.
    QVERIFY2(missing.isEmpty(),
             qPrintable(QStringLiteral("not in the manual page: ") + missing.join(QLatin1Char(' '))));
}

void StagedInstall::packageDocumentsAreDebians()
{
    // The machine-readable copyright format, by its first line.
    QFile copyright(staged(kPackageDocs + QStringLiteral("/copyright")));
    QVERIFY(copyright.open(QIODevice::ReadOnly));
    const QByteArray text = copyright.readAll();
    // indexOf gives -1 for a text with no newline, and left(-1) then returns the whole text, so
    // the comparison still fails cleanly.
    QCOMPARE(text.left(text.indexOf('\n')),
             QByteArray("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"));
    QVERIFY2(text.contains("\nFiles: *\nCopyright: ") && text.contains("\nLicense: "), text.constData());

    // The changelog's newest entry is this version of the package.
    const QByteArray changelog = gunzipped(staged(kPackageDocs + QStringLiteral("/changelog.gz")));
    QVERIFY2(!changelog.isEmpty(), "changelog.gz is no gzip file");
    // The first entry line reads "package (version) distribution; urgency=...", so everything
    // before the first ";" must name this build's QUILLET_VERSION and the unstable distribution.
    QCOMPARE(changelog.left(changelog.indexOf(';')), QByteArray("quillet (" QUILLET_VERSION ") unstable"));
    // The trailer line is " -- name <address>" followed by two spaces and "weekday, day month
    // year"; only its start up to the year is checked, so the time and zone may be anything.
    static const QRegularExpression trailer(QStringLiteral("^ -- .+ <.+@.+>  \\w{3}, \\d{1,2} \\w{3} \\d{4} "),
                                            QRegularExpression::MultilineOption);
    QVERIFY2(trailer.match(QString::fromUtf8(changelog)).hasMatch(), changelog.constData());
}

void StagedInstall::pkgConfigBuildsAClientOfTheLibrary()
{
    const QString pkgConfig = QStandardPaths::findExecutable(QStringLiteral("pkg-config"));
    if (pkgConfig.isEmpty())
        QSKIP("pkg-config is not installed");
    // Only the staged tree's files: a libqiro.pc of the system's would not do.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // PKG_CONFIG_LIBDIR replaces the default search path and removing PKG_CONFIG_PATH drops any
    // additions, so only the staged .pc can answer.
    environment.insert(QStringLiteral("PKG_CONFIG_LIBDIR"), staged(libDir() + QStringLiteral("/pkgconfig")));
    environment.remove(QStringLiteral("PKG_CONFIG_PATH"));
    const Finished flags = runToEnd(
        pkgConfig, {QStringLiteral("--cflags"), QStringLiteral("--libs"), QStringLiteral("libqiro")}, environment);
    QVERIFY2(flags.ok && flags.status == 0, flags.errors.constData());
    // simplified collapses the trailing newline and repeated blanks, so a split on single spaces
    // yields clean words.
    const QStringList words = QString::fromUtf8(flags.output).simplified().split(QLatin1Char(' '));

    // The flags lead into the staged tree, wherever that lies.
    QString includeDir, linkDir;
    for (const QString &word : words) {
        // The last -I and the last -L win; each is resolved, so the comparison holds however the
        // .pc spells its path.
        if (word.startsWith(QLatin1String("-I")))
            includeDir = QFileInfo(word.mid(2)).canonicalFilePath();
        else if (word.startsWith(QLatin1String("-L")))
            linkDir = QFileInfo(word.mid(2)).canonicalFilePath();
    }
    // The stage is a fresh temporary folder, so these pass only if the .pc's directories resolve
    // into wherever that folder lies.
    QCOMPARE(includeDir, QFileInfo(staged(QStringLiteral("include"))).canonicalFilePath());
    QCOMPARE(linkDir, QFileInfo(staged(libDir())).canonicalFilePath());

    const QTemporaryDir work;
    const QString client = work.filePath(QStringLiteral("client"));
    // The client source, the output path, this build's sanitizer flags, then pkg-config's flags,
    // so the client compiles and links the same way the tested build does.
    QStringList arguments{QStringLiteral(QUILLET_PKG_CONFIG_CLIENT), QStringLiteral("-o"), client};
    // SkipEmptyParts keeps an empty flag string from adding an empty argument.
    arguments += QString::fromLatin1(QUILLET_SANITIZE_FLAGS).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    arguments += words;
    const Finished build = runToEnd(QStringLiteral(QUILLET_C_COMPILER), arguments);
    QVERIFY2(build.ok && build.status == 0, (build.output + build.errors).constData());

    QProcessEnvironment run = plainEnvironment(m_home.path());
    // The client was linked against the staged library, but the loader must still be told where to
    // find it at run time.
    run.insert(QStringLiteral("LD_LIBRARY_PATH"), staged(libDir()));
    const Finished called = runToEnd(client, {}, run);
    QVERIFY2(called.ok && called.status == 0, called.errors.constData());
    // The client must print exactly "0" and a newline.
    QCOMPARE(called.output, QByteArray("0\n"));
}

void StagedInstall::setsOutSampleDocumentsOnlyWhereNoneAre_data()
{
    // Each row names what ~/XMLDocs is before the program first runs.
    QTest::addColumn<QString>("before");
    QTest::newRow("no ~/XMLDocs: made, with the samples") << QStringLiteral("nothing");
    QTest::newRow("an empty folder: left empty") << QStringLiteral("empty folder");
    QTest::newRow("a tester's own showCatalog.xml: left alone, nothing added") << QStringLiteral("own file");
    QTest::newRow("a file named XMLDocs: left alone") << QStringLiteral("file");
    QTest::newRow("a link to nowhere: not followed") << QStringLiteral("dangling link");
}

void StagedInstall::setsOutSampleDocumentsOnlyWhereNoneAre()
{
    QFETCH(QString, before);
    // A fresh home for each row, so no row sees another's folders.
    const QTemporaryDir home;
    QVERIFY(home.isValid());
    const QString folder = home.filePath(QStringLiteral("XMLDocs"));
    auto write = [](const QString &path, const QByteArray &bytes) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    };
    if (before == QLatin1String("empty folder") || before == QLatin1String("own file"))
        QVERIFY(QDir().mkdir(folder));
    if (before == QLatin1String("own file"))
        QVERIFY(write(folder + QStringLiteral("/showCatalog.xml"), "<ShowCatalog>the tester's own</ShowCatalog>"));
    if (before == QLatin1String("file"))
        QVERIFY(write(folder, "not a folder"));
    if (before == QLatin1String("dangling link"))
        QVERIFY(QFile::link(home.filePath(QStringLiteral("elsewhere")), folder));
    // Taken after the setup, so anything the program adds, removes or rewrites in home shows as a
    // difference.
    const QMap<QString, QByteArray> homeBefore = snapshot(home.path());

    // Without a display the program ends right after this step, so what it has
    // done is all there is once it ends.
    QProcessEnvironment environment = plainEnvironment(home.path());
    // xcb with DISPLAY and WAYLAND_DISPLAY removed makes the program fail to open a display and
    // exit with status 1 once its startup step is done.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    const Finished program = runToEnd(staged(QStringLiteral("bin/quillet")), {}, environment);
    QVERIFY2(program.ok && program.status == 1 && program.errors.contains("cannot open a graphical display"),
             program.errors.constData());

    // For every state but a missing folder, home must be unchanged entry for entry and the program
    // must not mention XMLDocs.
    if (before != QLatin1String("nothing")) {
        QCOMPARE(snapshot(home.path()), homeBefore);
        QVERIFY2(!program.errors.contains("XMLDocs"), program.errors.constData());
        return;
    }
    const QDir samples(staged(QStringLiteral("share/quillet/XMLDocs")));
    QMap<QString, QByteArray> expected;
    // The expected home: the XMLDocs folder plus one entry for each installed sample, holding that
    // sample's exact bytes.
    expected.insert(QStringLiteral("XMLDocs"), "folder");
    for (const QString &name : samples.entryList(QDir::Files)) {
        QFile sample(samples.filePath(name));
        QVERIFY(sample.open(QIODevice::ReadOnly));
        expected.insert(QStringLiteral("XMLDocs/") + name, sample.readAll());
    }
    // More than one entry means at least one sample besides the folder itself.
    QVERIFY(expected.size() > 1);
    // The home holds exactly the new folder and a copy of each installed sample, nothing more.
    QCOMPARE(snapshot(home.path()), expected);
    // It says what it did, naming the new folder and where the samples came from.
    const QByteArray said = "quillet: created " + QFile::encodeName(folder) + " with " +
                            QByteArray::number(expected.size() - 1) + " sample request documents from " +
                            QFile::encodeName(QDir::cleanPath(samples.absolutePath())) + "\n";
    // The count is expected.size() - 1, one entry being the folder: with three samples the line
    // ends "with 3 sample request documents from <staged samples folder>"; startsWith lets the
    // display error follow.
    QVERIFY2(program.errors.startsWith(said), program.errors.constData());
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

    // A trace line "calling init: <path>/libqiro.so.1" names the file the loader actually used;
    // the capture takes that path as printed.
    static const QRegularExpression init(QStringLiteral("calling init: (\\S*/libqiro\\.so\\.1)\\n"));
    QByteArray errors;
    QRegularExpressionMatch loaded;
    // Polls until the line appears or the program ends; each read drains the buffer, so the text
    // gathers in errors.
    const bool found = QTest::qWaitFor(
        [&] {
            errors += program.readAllStandardError();
            loaded = init.match(QString::fromLocal8Bit(errors));
            return loaded.hasMatch() || program.state() == QProcess::NotRunning;
        },
        kTimeoutMs);
    // Only the last 3000 bytes of the trace go into a failure message.
    const QString report = QString::fromLocal8Bit(errors.right(3000));
    QVERIFY2(found && loaded.hasMatch(), qPrintable(QStringLiteral("the program loaded no libqiro.so.1:\n") + report));
    // Canonical paths on both sides, so the library must be the staged file itself and not a copy
    // in the build tree or the system.
    QCOMPARE(QFileInfo(loaded.captured(1)).canonicalFilePath(),
             QFileInfo(staged(libDir() + QLatin1Char('/') + kLibrary)).canonicalFilePath());

    // The program has to be still running after kKeepsRunningMs; ending sooner fails the test and
    // shows its exit status and the tail of its standard error.
    const bool ended = QTest::qWaitFor([&] { return program.state() == QProcess::NotRunning; }, kKeepsRunningMs);
    QVERIFY2(!ended, qPrintable(QStringLiteral("the program ended with status %1:\n%2")
                                    .arg(program.exitCode())
                                    .arg(QString::fromLocal8Bit(program.readAllStandardError().right(3000)))));
    // The program runs until closed, so it is stopped here.
    stopProcess(program);
}

void StagedInstall::libraryStartsStagedServer()
{
    // Checked first, or the connection below could reach some other listener and pass.
    QVERIFY2(!listening(), "something already listens on port 17943 in this network namespace");

    QProcess starter;
    starter.setProcessEnvironment(plainEnvironment(m_home.path()));
    // The helper gets the staged library's full path; its standard output is taken as the start
    // result and its standard error kept for a failure message.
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
    // Exactly one process may be running the staged server file.
    QCOMPARE(servers.size(), 1);

    // It is the sample server that listens: it greets each new connection.
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), kPort);
    QVERIFY(socket.waitForConnected(kTimeoutMs));
    QByteArray greeting;
    // Reads in 100 ms slices until the closing </Hello> tag has arrived, since the greeting may
    // come in several pieces; what came so far is shown on failure.
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     socket.waitForReadyRead(100);
                     greeting += socket.readAll();
                     return greeting.contains("</Hello>");
                 },
                 kTimeoutMs),
             greeting.constData());
}

void StagedInstall::cleanupTestCase()
{
    // Only a server found by libraryStartsStagedServer is stopped: SIGTERM first, then SIGKILL if
    // its /proc entry still exists after kTimeoutMs.
    if (m_serverPid > 0) {
        ::kill(pid_t(m_serverPid), SIGTERM);
        const QString proc = QStringLiteral("/proc/%1").arg(m_serverPid);
        if (!QTest::qWaitFor([&] { return !QFileInfo::exists(proc); }, kTimeoutMs))
            ::kill(pid_t(m_serverPid), SIGKILL);
    }
}

// A main with a core application and no GUI: QProcess, QTcpSocket and qWaitFor need an event loop
// but no display.
QTEST_GUILESS_MAIN(StagedInstall)
#include "tst_staged_install.moc"
