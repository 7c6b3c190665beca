// The three Debian packages `make package` builds, built here by cpack from this
// build into a temporary folder and unpacked with dpkg-deb: each holds exactly
// its part of the tree and names what it needs; the library's package carries
// its symbols, shlibs and ldconfig trigger and no maintainer script; a change of
// the library's exports stops the package build; the development package builds
// a client that the runtime package alone runs; the binaries are hardened and
// stripped as Debian's own are; lintian has nothing to warn about.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Four minutes, given only to the two long runs: cpack building all packages and lintian checking
// them. Every other process gets kTimeoutMs, one minute.
constexpr int kPackageTimeoutMs = 240000;
constexpr int kTimeoutMs = 60000;
// Taken from the build's QUILLET_VERSION. It appears in each package file name, in the Version
// field, in the shlibs line and as the upper bound for every symbols entry.
const QString kVersion = QStringLiteral(QUILLET_VERSION);
// Order carries no meaning: every list built from these names is sorted before it is compared.
const QStringList kPackages{QStringLiteral("quillet"), QStringLiteral("libqiro1"), QStringLiteral("libqiro-dev")};
// What the library exports (libqiro/src/qiro.map), each in the QIRO_1.0 node.
const QStringList kOperations{
    QStringLiteral("QIRORegisterReceive"), QStringLiteral("QIROConnect"),     QStringLiteral("QIROConnectAS"),
    QStringLiteral("QIROStartServer"),     QStringLiteral("QIROConnected"),   QStringLiteral("QIROSend"),
    QStringLiteral("QIRODisconnect"),      QStringLiteral("QIRODebugEnable"), QStringLiteral("QIRODebugWrite")};

// The outcome of one process run. Output and errors are collected even when ok is false, so a
// failed check can print them.
struct Finished {
    bool ok = false; // started, ended by itself with status 0
    QByteArray output;
    QByteArray errors;
};

// Starts the program and blocks for at most timeoutMs. Both streams are read only once it has
// stopped, so output written before a crash or timeout is still returned.
Finished run(const QString &program, const QStringList &arguments,
             const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment(),
             int timeoutMs = kTimeoutMs)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    Finished finished;
    // waitForFinished is false when the program never started or ran past the timeout. NormalExit
    // rules out a crash. So ok holds only for a program that ran to its own end with status 0.
    finished.ok =
        process.waitForFinished(timeoutMs) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    finished.output = process.readAllStandardOutput();
    finished.errors = process.readAllStandardError();
    // UnknownError is QProcess's value for no error. Any other error (failed to start, timed out,
    // crashed) has its text appended, so a missing tool shows up in the failure message.
    if (process.error() != QProcess::UnknownError)
        finished.errors += process.errorString().toLocal8Bit();
    return finished;
}

// Every file and link under `root`, by path relative to it; a link with where it leads.
QStringList entriesUnder(const QString &root)
{
    // QDir::System makes the iterator list symlinks whose target is absent, such as libqiro-dev's
    // libqiro.so, which points into another package's tree. Directories are never listed, so an
    // empty folder in a package goes unnoticed.
    QStringList entries;
    QDirIterator it(root, QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo entry(it.next());
        QString name = QDir(root).relativeFilePath(entry.filePath());
        // Only the last path component of the target is kept, giving entries such as
        // "usr/lib/libqiro.so.1 -> libqiro.so.1.0.0", regardless of where the link resolves.
        if (entry.isSymLink())
            name += QStringLiteral(" -> ") + QFile::symLinkTarget(entry.filePath()).section(QLatin1Char('/'), -1);
        entries << name;
    }
    // Sorted so the comparison does not depend on the order in which the file system yields
    // entries.
    entries.sort();
    return entries;
}

// Returns an empty string when the file cannot be opened, so a comparison against expected text
// fails instead of the test aborting.
QString readText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// `readelf` output for one binary, with the given options.
QString readelf(const QStringList &options, const QString &binary)
{
    // The C locale keeps readelf's headings in the English the regular expressions look for. -W
    // stops it cutting long symbol names and wrapping rows.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    const Finished shown =
        run(QStringLiteral("readelf"), QStringList(options) << QStringLiteral("-W") << binary, environment);
    // Returns empty when readelf fails, so callers either check for emptiness or simply find no
    // match.
    return shown.ok ? QString::fromUtf8(shown.output) : QString();
}

// pkg-config's folder for this architecture, where the development package puts libqiro.pc.
QString pkgConfigDir()
{
    // The multiarch triplet comes from the build. It is used both as the expected path inside
    // libqiro-dev and, prefixed with the unpacked tree, as pkg-config's search folder.
    return QStringLiteral("/usr/lib/%1/pkgconfig").arg(QStringLiteral(QUILLET_LIBRARY_ARCHITECTURE));
}

// dpkg --compare-versions answers only through its exit status, 0 when the relation holds, so ok
// is the result. It uses Debian ordering, in which "1.0~rc1" is at most "1.0".
bool versionAtMost(const QString &version, const QString &limit)
{
    return run(QStringLiteral("dpkg"), {QStringLiteral("--compare-versions"), version, QStringLiteral("le"), limit}).ok;
}

} // namespace

// initTestCase builds and unpacks the packages once. Every later slot only reads what it left
// under m_work, so it must succeed first.
class DebianPackages : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void holdsExactlyItsFiles_data();
    void holdsExactlyItsFiles();
    void controlField_data();
    void controlField();
    void controlFiles_data();
    void controlFiles();
    void librarySymbolsAreItsExports();
    void changedExportsStopThePackageBuild();
    void pkgConfigNamesTheSystemPrefix();
    void developmentPackageBuildsAClientTheLibraryPackageRuns();
    void binaryIsHardenedAndStripped_data();
    void binaryIsHardenedAndStripped();
    void lintianHasNothingToWarnAbout();

private:
    // The name cpack is expected to give each package, out/<package>_<version>_<architecture>.deb.
    // initTestCase compares the built file names against exactly these.
    QString packageFile(const QString &package) const
    {
        return m_work.filePath(QStringLiteral("out/%1_%2_%3.deb").arg(package, kVersion, m_architecture));
    }
    // root/<package> holds the package's data as dpkg-deb -x unpacks it.
    QString root(const QString &package) const { return m_work.filePath(QStringLiteral("root/") + package); }
    // control/<package> holds the package's control area as dpkg-deb -e unpacks it.
    QString control(const QString &package) const { return m_work.filePath(QStringLiteral("control/") + package); }
    // cpack from this build's configuration, its packages into `folder`.
    Finished cpack(const QString &folder, const QStringList &extra = {}) const
    {
        // -B points the output at folder. extra follows it, so a caller can add -D settings that
        // override the configuration.
        return run(QStringLiteral(QUILLET_CPACK_COMMAND),
                   QStringList{QStringLiteral("--config"), QStringLiteral(QUILLET_CPACK_CONFIG), QStringLiteral("-B"),
                               folder} +
                       extra,
                   QProcessEnvironment::systemEnvironment(), kPackageTimeoutMs);
    }

    // Deleted together with the test object. It holds out/, root/, control/, all/ and the files
    // later slots write, such as fewer.symbols, refused/ and client.
    QTemporaryDir m_work;
    // Debian's architecture name from dpkg. It is the last part of each package file name.
    QString m_architecture;
};

void DebianPackages::initTestCase()
{
    QVERIFY(m_work.isValid());
    const Finished architecture = run(QStringLiteral("dpkg"), {QStringLiteral("--print-architecture")});
    QVERIFY2(architecture.ok, architecture.errors.constData());
    m_architecture = QString::fromLatin1(architecture.output.trimmed());

    // All packages are built in one cpack run. If it fails, its whole output, not only its errors,
    // becomes the message.
    const Finished packaged = cpack(m_work.filePath(QStringLiteral("out")));
    QVERIFY2(packaged.ok, (packaged.output + packaged.errors).constData());
    // Comparing against the names packageFile forms catches a missing package, an extra one, and a
    // naming scheme that differs from the one every later slot relies on.
    QStringList built = QDir(m_work.filePath(QStringLiteral("out"))).entryList({QStringLiteral("*.deb")});
    built.sort();
    QStringList expected;
    for (const QString &package : kPackages)
        expected << QFileInfo(packageFile(package)).fileName();
    expected.sort();
    QCOMPARE(built, expected);

    for (const QString &package : kPackages) {
        // mkpath also returns true for a folder that already exists, so creating all/ again on
        // each pass is harmless.
        QVERIFY(QDir().mkpath(root(package)) && QDir().mkpath(control(package)) &&
                QDir().mkpath(m_work.filePath(QStringLiteral("all"))));
        // -x unpacks only the data part. -e below unpacks the control area: control, md5sums and
        // whatever scripts or lists the package has.
        const Finished files =
            run(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), packageFile(package), root(package)});
        QVERIFY2(files.ok, files.errors.constData());
        const Finished controlArea =
            run(QStringLiteral("dpkg-deb"), {QStringLiteral("-e"), packageFile(package), control(package)});
        QVERIFY2(controlArea.ok, controlArea.errors.constData());
        // All three together, as installed side by side.
        const Finished together = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), packageFile(package),
                                                                   m_work.filePath(QStringLiteral("all"))});
        QVERIFY2(together.ok, together.errors.constData());
    }
}

// Each expected path is relative to the package's root and is written the way entriesUnder writes
// it, with a link's target after " -> ".
void DebianPackages::holdsExactlyItsFiles_data()
{
    QTest::addColumn<QString>("package");
    QTest::addColumn<QStringList>("files");

    // Not const, because every sample document found in the source tree is appended before
    // sorting.
    QStringList program{
        QStringLiteral("usr/bin/quillet"),
        QStringLiteral("usr/libexec/quillet/qiro-sample-server"),
        QStringLiteral("usr/share/applications/quillet.desktop"),
        QStringLiteral("usr/share/icons/hicolor/scalable/apps/quillet.svg"),
        QStringLiteral("usr/share/man/man1/quillet.1.gz"),
        QStringLiteral("usr/share/man/man1/qiro-sample-server.1.gz"),
        QStringLiteral("usr/share/doc/quillet/copyright"),
        QStringLiteral("usr/share/doc/quillet/changelog.gz"),
    };
    // Found through QUILLET_SOURCE_DIR. If that variable is unset, the path becomes
    // /samples/XMLDocs, no samples are found, and the check below fails naming that path.
    const QDir samples(qEnvironmentVariable("QUILLET_SOURCE_DIR") + QStringLiteral("/samples/XMLDocs"));
    const QStringList sampleNames = samples.entryList({QStringLiteral("*.xml")}, QDir::Files);
    QVERIFY2(!sampleNames.isEmpty(), qPrintable(samples.path()));
    for (const QString &name : sampleNames)
        program << QStringLiteral("usr/share/quillet/XMLDocs/") + name;
    program.sort();
    QTest::newRow("quillet: the program, the server, the samples, the desktop files")
        << QStringLiteral("quillet") << program;

    // The runtime package has the soname link and the real file but no unversioned libqiro.so and
    // no header.
    QStringList library{
        QStringLiteral("usr/lib/libqiro.so.1 -> libqiro.so.1.0.0"),
        QStringLiteral("usr/lib/libqiro.so.1.0.0"),
        QStringLiteral("usr/share/doc/libqiro1/copyright"),
        QStringLiteral("usr/share/doc/libqiro1/changelog.gz"),
    };
    library.sort();
    QTest::newRow("libqiro1: the library by its soname, nothing to build with")
        << QStringLiteral("libqiro1") << library;

    // The development link points at libqiro.so.1, which only libqiro1 carries, so it resolves
    // only in the combined all/ tree.
    QStringList development{
        QStringLiteral("usr/lib/libqiro.so -> libqiro.so.1"),
        QStringLiteral("usr/include/qiro.h"),
        QStringLiteral("usr/lib/%1/pkgconfig/libqiro.pc").arg(QStringLiteral(QUILLET_LIBRARY_ARCHITECTURE)),
        QStringLiteral("usr/share/doc/libqiro-dev/copyright"),
        QStringLiteral("usr/share/doc/libqiro-dev/changelog.gz"),
        QStringLiteral("usr/share/doc/libqiro-dev/WIRE-FORMAT.md"),
    };
    development.sort();
    QTest::newRow("libqiro-dev: the link, the header, the pkg-config file, the wire format")
        << QStringLiteral("libqiro-dev") << development;
}

// The lists must be equal, so a stray extra file fails the test just as a missing one does.
void DebianPackages::holdsExactlyItsFiles()
{
    QFETCH(QString, package);
    QFETCH(QStringList, files);
    QCOMPARE(entriesUnder(root(package)), files);
}

void DebianPackages::controlField_data()
{
    QTest::addColumn<QString>("package");
    QTest::addColumn<QString>("field");
    // The whole value must match.
    QTest::addColumn<QString>("pattern");

    // Escaped so the dots in the version match only dots.
    const QString version = QRegularExpression::escape(kVersion);
    // libqiro1 must come first with at least this version. libqt6widgets6 may come anywhere after
    // it, with any lower bound, and other dependencies may surround it.
    QTest::newRow("quillet needs the library it loads, and Qt")
        << QStringLiteral("quillet") << QStringLiteral("Depends")
        << QStringLiteral("libqiro1 \\(>= %1\\), (.*, )?libqt6widgets6 \\(>= [^)]+\\)(, .*)?").arg(version);
    // The lookahead (?!.*qt) rejects any value containing "qt" anywhere. libc6 must lead, and
    // libstdc++6 must follow somewhere later.
    QTest::newRow("libqiro1 needs the C and C++ runtimes, not Qt")
        << QStringLiteral("libqiro1") << QStringLiteral("Depends")
        << QStringLiteral("(?!.*qt)libc6 \\(>= [^)]+\\), .*libstdc\\+\\+6 \\(>= [^)]+\\).*");
    // An exact pin, "=" rather than ">=", so the header and link always match the installed
    // library.
    QTest::newRow("libqiro-dev needs the library of its own version")
        << QStringLiteral("libqiro-dev") << QStringLiteral("Depends")
        << QStringLiteral("libqiro1 \\(= %1\\)").arg(version);
    // Two rows per package: Source must be exactly quillet, and Version must equal kVersion with
    // nothing added.
    for (const QString &package : kPackages) {
        QTest::addRow("%s comes from the source quillet", qPrintable(package))
            << package << QStringLiteral("Source") << QStringLiteral("quillet");
        QTest::addRow("%s has this version", qPrintable(package)) << package << QStringLiteral("Version") << version;
    }
    QTest::newRow("libqiro1 is a library")
        << QStringLiteral("libqiro1") << QStringLiteral("Section") << QStringLiteral("libs");
    QTest::newRow("libqiro-dev is for building")
        << QStringLiteral("libqiro-dev") << QStringLiteral("Section") << QStringLiteral("libdevel");
}

void DebianPackages::controlField()
{
    QFETCH(QString, package);
    QFETCH(QString, field);
    QFETCH(QString, pattern);
    // dpkg-deb -f prints just the named field's value. The trailing newline is trimmed before
    // matching.
    const Finished value = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), packageFile(package), field});
    QVERIFY2(value.ok, value.errors.constData());
    const QString text = QString::fromUtf8(value.output).trimmed();
    // anchoredPattern makes the pattern match the whole value, so a pattern that matches only a
    // prefix fails. The message shows the actual value.
    const QRegularExpression whole(QRegularExpression::anchoredPattern(pattern));
    QVERIFY2(whole.match(text).hasMatch(), qPrintable(field + QStringLiteral(": ") + text));
}

void DebianPackages::controlFiles_data()
{
    QTest::addColumn<QString>("package");
    QTest::addColumn<QStringList>("files");
    // dpkg's trigger runs ldconfig, so no package has a maintainer script.
    QTest::newRow("quillet") << QStringLiteral("quillet")
                             << QStringList{QStringLiteral("control"), QStringLiteral("md5sums")};
    // The triggers file lets dpkg run ldconfig itself. shlibs and symbols tell packages built
    // against this library what to depend on.
    QTest::newRow("libqiro1") << QStringLiteral("libqiro1")
                              << QStringList{QStringLiteral("control"), QStringLiteral("md5sums"),
                                             QStringLiteral("shlibs"), QStringLiteral("symbols"),
                                             QStringLiteral("triggers")};
    QTest::newRow("libqiro-dev") << QStringLiteral("libqiro-dev")
                                 << QStringList{QStringLiteral("control"), QStringLiteral("md5sums")};
}

void DebianPackages::controlFiles()
{
    QFETCH(QString, package);
    QFETCH(QStringList, files);
    // Only regular files count. Both lists are sorted, so the order in the data rows is free.
    QStringList found = QDir(control(package)).entryList(QDir::Files);
    found.sort();
    files.sort();
    QCOMPARE(found, files);
    // Only the library's package has trigger and shlibs contents to check.
    if (package != QLatin1String("libqiro1"))
        return;
    // activate-noawait lets dpkg run ldconfig once after the whole install rather than making the
    // package wait for it.
    QCOMPARE(readText(control(package) + QStringLiteral("/triggers")).trimmed(),
             QStringLiteral("activate-noawait ldconfig"));
    // The shlibs format is the library name, the soname version and the dependency to record. For
    // libqiro.so.1 that is "libqiro 1 libqiro1 (>= version)".
    QCOMPARE(readText(control(package) + QStringLiteral("/shlibs")).trimmed(),
             QStringLiteral("libqiro 1 libqiro1 (>= %1)").arg(kVersion));
}

void DebianPackages::librarySymbolsAreItsExports()
{
    // What the packaged library defines, as name@version.
    const QString table = readelf({QStringLiteral("--dyn-syms")},
                                  root(QStringLiteral("libqiro1")) + QStringLiteral("/usr/lib/libqiro.so.1.0.0"));
    // Empty means readelf failed or the library was not unpacked.
    QVERIFY(!table.isEmpty());
    // Matches rows such as "12: <address> 56 FUNC GLOBAL DEFAULT 14 QIROSend@@QIRO_1.0". A numeric
    // Ndx leaves out imported (UND) symbols and the ABS entry for the QIRO_1.0 node itself.
    static const QRegularExpression defined(
        QStringLiteral("^\\s*\\d+: \\S+\\s+\\d+ (?:FUNC|OBJECT)\\s+GLOBAL\\s+DEFAULT\\s+\\d+ (\\S+)$"),
        QRegularExpression::MultilineOption);
    QStringList exported;
    for (const QRegularExpressionMatch &match : defined.globalMatch(table))
        exported << match.captured(1);
    // "@@" marks the default version. Any export beyond kOperations, or one without the QIRO_1.0
    // node, makes the lists differ.
    QStringList operations;
    for (const QString &operation : kOperations)
        operations << operation + QStringLiteral("@@QIRO_1.0");
    exported.sort();
    operations.sort();
    QCOMPARE(exported, operations);

    // The symbols file lists each, and the node, with a version this package
    // satisfies: a program built against it must be able to install it.
    const QStringList lines = readText(control(QStringLiteral("libqiro1")) + QStringLiteral("/symbols"))
                                  .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY(!lines.isEmpty());
    // The header line names the soname and the package. dpkg-gencontrol replaces #MINVER# with
    // each symbol's version.
    QCOMPARE(lines.first(), QStringLiteral("libqiro.so.1 libqiro1 #MINVER#"));
    QStringList listed;
    static const QRegularExpression symbol(QStringLiteral("^ (\\S+)@QIRO_1\\.0 (\\S+)$"));
    for (const QString &line : lines.mid(1)) {
        if (line.startsWith(QLatin1Char('*')))
            continue;
        const QRegularExpressionMatch match = symbol.match(line);
        QVERIFY2(match.hasMatch(), qPrintable(line));
        // A minimum version above this build's would make a program built against it depend on a
        // libqiro1 this build cannot satisfy.
        QVERIFY2(versionAtMost(match.captured(2), kVersion), qPrintable(line));
        listed << match.captured(1);
    }
    listed.sort();
    QStringList expected = kOperations;
    expected << QStringLiteral("QIRO_1.0");
    expected.sort();
    QCOMPARE(listed, expected);
}

void DebianPackages::changedExportsStopThePackageBuild()
{
    // A symbols list that lacks one export, as though the library had gained it.
    const QString template_ = m_work.filePath(QStringLiteral("fewer.symbols"));
    {
        // Checks that the line is present first. Otherwise the removal would change nothing, and a
        // passing cpack run would prove nothing.
        QString text =
            readText(qEnvironmentVariable("QUILLET_SOURCE_DIR") + QStringLiteral("/packaging/libqiro1.symbols"));
        QVERIFY(text.contains(QStringLiteral(" QIROSend@QIRO_1.0 ")));
        // Removes the whole QIROSend line including its newline, leaving the other lines intact.
        text.remove(QRegularExpression(QStringLiteral(" QIROSend@QIRO_1\\.0 [^\\n]*\\n")));
        QFile file(template_);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(text.toUtf8()) > 0);
    }
    const QString folder = m_work.filePath(QStringLiteral("refused"));
    // The -D setting makes this cpack run use the shortened list. The separate folder keeps out/
    // and its packages untouched.
    const Finished refused =
        cpack(folder, {QStringLiteral("-D"), QStringLiteral("CPACK_QUILLET_LIBQIRO1_SYMBOLS=") + template_});
    // The run must fail, must name the symbol the list lacks, and must leave no package behind in
    // its folder.
    QVERIFY2(!refused.ok, "cpack built packages from a symbols list the library does not match");
    const QByteArray said = refused.output + refused.errors;
    QVERIFY2(said.contains("QIROSend@QIRO_1.0"), said.constData());
    QVERIFY(QDir(folder).entryList({QStringLiteral("*.deb")}).isEmpty());
}

void DebianPackages::pkgConfigNamesTheSystemPrefix()
{
    if (QStandardPaths::findExecutable(QStringLiteral("pkg-config")).isEmpty())
        QSKIP("pkg-config is not installed");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // PKG_CONFIG_LIBDIR replaces the default search path, so only the unpacked libqiro.pc is
    // found. PKG_CONFIG_PATH is removed because it would be searched before that.
    environment.insert(QStringLiteral("PKG_CONFIG_LIBDIR"), m_work.filePath(QStringLiteral("all") + pkgConfigDir()));
    environment.remove(QStringLiteral("PKG_CONFIG_PATH"));
    const Finished flags =
        run(QStringLiteral("pkg-config"),
            {QStringLiteral("--cflags"), QStringLiteral("--libs"), QStringLiteral("libqiro")}, environment);
    QVERIFY2(flags.ok, flags.errors.constData());
    // /usr/include and /usr/lib are the compiler's own: nothing to add for them.
    QCOMPARE(flags.output.simplified(), QByteArray("-lqiro"));
    const Finished prefix = run(QStringLiteral("pkg-config"),
                                {QStringLiteral("--variable=prefix"), QStringLiteral("libqiro")}, environment);
    // The prefix variable itself must be /usr, not the folder the tree was unpacked into.
    QCOMPARE(prefix.output.trimmed(), QByteArray("/usr"));
}

void DebianPackages::developmentPackageBuildsAClientTheLibraryPackageRuns()
{
    if (QStandardPaths::findExecutable(QStringLiteral("pkg-config")).isEmpty())
        QSKIP("pkg-config is not installed");
    // The unpacked packages as a system root: pkg-config puts it before the
    // file's /usr paths, which it keeps here although they are system folders.
    const QString sysroot = m_work.filePath(QStringLiteral("all"));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PKG_CONFIG_SYSROOT_DIR"), sysroot);
    environment.insert(QStringLiteral("PKG_CONFIG_LIBDIR"), sysroot + pkgConfigDir());
    // Without these two settings, pkg-config drops -I/usr/include and -L/usr/lib as system
    // folders, and the sysroot-prefixed flags below would vanish with them.
    environment.insert(QStringLiteral("PKG_CONFIG_ALLOW_SYSTEM_CFLAGS"), QStringLiteral("1"));
    environment.insert(QStringLiteral("PKG_CONFIG_ALLOW_SYSTEM_LIBS"), QStringLiteral("1"));
    environment.remove(QStringLiteral("PKG_CONFIG_PATH"));
    const Finished flags =
        run(QStringLiteral("pkg-config"),
            {QStringLiteral("--cflags"), QStringLiteral("--libs"), QStringLiteral("libqiro")}, environment);
    QVERIFY2(flags.ok, flags.errors.constData());
    // Split into separate arguments so the compiler gets each flag on its own.
    const QStringList words = QString::fromUtf8(flags.output).simplified().split(QLatin1Char(' '));
    QCOMPARE(words,
             (QStringList{QStringLiteral("-I") + sysroot + QStringLiteral("/usr/include"),
                          QStringLiteral("-L") + sysroot + QStringLiteral("/usr/lib"), QStringLiteral("-lqiro")}));

    const QString client = m_work.filePath(QStringLiteral("client"));
    // The client source named by QUILLET_PKG_CONFIG_CLIENT is compiled with exactly pkg-config's
    // words. It links through libqiro.so in all/, which resolves to the runtime file there.
    const Finished build =
        run(QStringLiteral(QUILLET_C_COMPILER),
            QStringList{QStringLiteral(QUILLET_PKG_CONFIG_CLIENT), QStringLiteral("-o"), client} + words);
    QVERIFY2(build.ok, (build.output + build.errors).constData());

    // It runs with the runtime package's files alone: it needs libqiro.so.1.
    QProcessEnvironment runtime = QProcessEnvironment::systemEnvironment();
    // Only libqiro1's own folder is on the library path, and it has no unversioned libqiro.so. The
    // run succeeds only if the client recorded the soname libqiro.so.1.
    runtime.remove(QStringLiteral("LD_PRELOAD"));
    runtime.insert(QStringLiteral("LD_LIBRARY_PATH"), root(QStringLiteral("libqiro1")) + QStringLiteral("/usr/lib"));
    const Finished called = run(client, {}, runtime);
    QVERIFY2(called.ok, called.errors.constData());
    // The client prints the QIROConnected result, 0 while nothing is connected.
    QCOMPARE(called.output, QByteArray("0\n"));
}

void DebianPackages::binaryIsHardenedAndStripped_data()
{
    QTest::addColumn<QString>("binary");
    // true marks an executable, which must also be position-independent (PIE). The shared library
    // is not checked for that flag.
    QTest::addColumn<bool>("program");
    // Whether a fortified call is left for run time. Every call the program and
    // the library make to a function _FORTIFY_SOURCE guards either has a size the
    // compiler proves safe (an 8-byte counter, a fixed poll list) or writes into
    // heap memory whose size it cannot see, so no check remains in them; the
    // server's printf and fprintf are checked.
    QTest::addColumn<bool>("checksAtRunTime");
    // quillet: an executable with no fortified call left. qiro-sample-server: an executable with
    // run-time checks. The library: neither.
    QTest::newRow("quillet") << QStringLiteral("quillet/usr/bin/quillet") << true << false;
    QTest::newRow("qiro-sample-server") << QStringLiteral("quillet/usr/libexec/quillet/qiro-sample-server") << true
                                        << true;
    QTest::newRow("libqiro.so.1") << QStringLiteral("libqiro1/usr/lib/libqiro.so.1.0.0") << false << false;
}

void DebianPackages::binaryIsHardenedAndStripped()
{
    QFETCH(QString, binary);
    QFETCH(bool, program);
    QFETCH(bool, checksAtRunTime);
    const QString path = m_work.filePath(QStringLiteral("root/") + binary);

    const QString header = readelf({QStringLiteral("--file-header")}, path);
    // Position-independent executables and shared libraries both report type DYN. A fixed-address
    // executable would report EXEC.
    QVERIFY2(header.contains(QRegularExpression(QStringLiteral("Type:\\s+DYN "))), qPrintable(header));
    const QString dynamic = readelf({QStringLiteral("--dynamic")}, path);
    static const QRegularExpression flags1(QStringLiteral("\\(FLAGS_1\\)\\s+Flags: ([^\\n]*)"));
    // Reads a row such as "(FLAGS_1) Flags: NOW PIE". With no such row the list is empty, and the
    // NOW check fails, showing the whole dynamic section.
    const QStringList flags = flags1.match(dynamic).captured(1).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // Bound at start, so the relocated tables can be made read-only.
    QVERIFY2(flags.contains(QStringLiteral("NOW")), qPrintable(dynamic));
    if (program)
        QVERIFY2(flags.contains(QStringLiteral("PIE")), qPrintable(dynamic));
    // TEXTREL would mean relocations that patch the code at load time.
    QVERIFY2(!dynamic.contains(QStringLiteral("(TEXTREL)")), qPrintable(dynamic));
    const QString segments = readelf({QStringLiteral("--program-headers")}, path);
    // GNU_RELRO is the segment made read-only after relocation; together with NOW it covers the
    // whole table.
    QVERIFY2(segments.contains(QStringLiteral("GNU_RELRO")), qPrintable(segments));

    const QString symbols = readelf({QStringLiteral("--dyn-syms")}, path);
    // An import of __stack_chk_fail shows stack-protector checks were compiled in.
    QVERIFY2(symbols.contains(QStringLiteral(" __stack_chk_fail@")), "no stack protector");
    // Fortified libc calls are imported as their checking variants, for example __printf_chk@ with
    // a version after the @.
    static const QRegularExpression fortified(QStringLiteral(" __\\w+_chk@"));
    if (checksAtRunTime)
        QVERIFY2(symbols.contains(fortified), "no fortified libc function");

    // Stripped as dh_strip strips: no symbol table, debugging information,
    // compiler identification or .note section.
    const QString sections = readelf({QStringLiteral("--section-headers")}, path);
    // Section rows read "[Nr] Name Type". The trailing space means only a section named exactly
    // .note counts, so .note.gnu.build-id and similar sections may stay.
    static const QRegularExpression unneeded(QStringLiteral("\\] (\\.symtab|\\.debug_\\w+|\\.comment|\\.note) "));
    const QRegularExpressionMatch left = unneeded.match(sections);
    QVERIFY2(!left.hasMatch(), qPrintable(left.captured(1)));
}

void DebianPackages::lintianHasNothingToWarnAbout()
{
    const QString lintian = QStandardPaths::findExecutable(QStringLiteral("lintian"));
    if (lintian.isEmpty())
        QSKIP("lintian is not installed (scripts/install-deps installs it)");
    // --info adds explanations to the output. The other two options also show experimental and
    // pedantic tags, which are printed but not counted below.
    QStringList arguments{QStringLiteral("--info"), QStringLiteral("--display-experimental"),
                          QStringLiteral("--pedantic")};
    for (const QString &package : kPackages)
        arguments << packageFile(package);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    const Finished checked = run(lintian, arguments, environment, kPackageTimeoutMs);
    // lintian's exit status is 0 also when it reports errors unless told to fail
    // on them; its lines say each tag's kind.
    QStringList complaints;
    // Both streams are scanned. Only error (E:) and warning (W:) lines count; the other tag kinds
    // never fail the test.
    for (const QString &line : QString::fromUtf8(checked.output + checked.errors).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("E: ")) || line.startsWith(QLatin1String("W: ")))
            complaints << line;
    }
    QVERIFY2(complaints.isEmpty(), qPrintable(complaints.join(QLatin1Char('\n'))));
    // Checked after the complaints, so when both fail, the failure message is the list of tags.
    QVERIFY2(checked.ok, (checked.output + checked.errors).constData());
}

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(DebianPackages)
#include "tst_debian_packages.moc"
