#include "PaneSaving.h"
#include "WindowFixture.h"

#include <QSocketNotifier>

#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

// Save As into whatever the chosen name is: a file or a new name gets the
// text (through a link, into the file it names); a pipe with a reader and a
// character device are written in place and stay what they are; everything
// else is refused with the reason in the error box. Nothing that is not a
// regular file is ever replaced.
class TestSaveAsTargets : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void theNameStaysWhatItWas_data();
    void theNameStaysWhatItWas();

private:
    std::unique_ptr<WindowFixture> f;
    std::unique_ptr<QTemporaryDir> m_folder;
};

namespace {

enum class Target {
    RegularFile,
    LinkToFile,
    DanglingLink,
    ReadPipe,
    PipeNobodyReads,
    PipeWhoseReaderLeaves,
    FullDevice,
    NullDevice,
    LinkLoop,
    Folder,
    Socket,
};

// What a name is, without following it, and where a link points.
struct Entry {
    mode_t type = 0;
    QByteArray link;
    bool operator==(const Entry &) const = default;
};

Entry entryOf(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat status {};
    if (::lstat(name.constData(), &status) != 0)
        return {};
    Entry entry{status.st_mode & S_IFMT, {}};
    if (S_ISLNK(status.st_mode)) {
        char target[4096];
        const ssize_t length = ::readlink(name.constData(), target, sizeof target);
        entry.link = QByteArray(target, qsizetype(std::max<ssize_t>(length, 0)));
    }
    return entry;
}

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Reads a pipe on the test's event loop, as another program would; it may
// leave after a few bytes, closing its end.
class PipeReader {
public:
    PipeReader(const QString &path, qsizetype leaveAfter)
        : m_fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)), m_leaveAfter(leaveAfter)
    {
        if (m_fd < 0)
            qFatal("cannot open the pipe for reading");
        m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { readWhatIsThere(); });
    }
    PipeReader(const PipeReader &) = delete;
    PipeReader &operator=(const PipeReader &) = delete;
    ~PipeReader() { leave(); }

    // Whatever the writer left in the pipe; true when it has closed its end.
    bool readWhatIsThere()
    {
        char buffer[16384];
        while (m_fd >= 0) {
            const ssize_t got = ::read(m_fd, buffer, sizeof buffer);
            if (got > 0) {
                m_got.append(buffer, got);
                if (m_leaveAfter >= 0 && m_got.size() >= m_leaveAfter)
                    leave();
                continue;
            }
            if (got < 0 && errno == EINTR)
                continue;
            if (got == 0) {
                // The writer came and went (before that, nothing wakes the notifier).
                leave();
                return true;
            }
            return false; // EAGAIN: the writer is still at it
        }
        return true;
    }
    QByteArray got() const { return m_got; }

private:
    void leave()
    {
        m_notifier.reset();
        if (m_fd >= 0)
            ::close(std::exchange(m_fd, -1));
    }

    int m_fd;
    qsizetype m_leaveAfter;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QByteArray m_got;
};

// A character device: as root a node of its own in the test's folder, with
// the numbers of the system's, so that nothing can happen to the system's;
// otherwise the system's own, which a user cannot replace anyway.
QString deviceNode(const QString &folder, const char *name, unsigned minor)
{
    if (::geteuid() != 0)
        return QStringLiteral("/dev/") + QLatin1StringView(name);
    const QString path = folder + QLatin1Char('/') + QLatin1StringView(name);
    if (::mknod(QFile::encodeName(path).constData(), S_IFCHR | 0666, makedev(1, minor)) != 0)
        qFatal("cannot make a device node");
    return path;
}

} // namespace

Q_DECLARE_METATYPE(Target)

void TestSaveAsTargets::init()
{
    f = std::make_unique<WindowFixture>();
    m_folder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_folder->isValid());
}

void TestSaveAsTargets::cleanup()
{
    f.reset();
    m_folder.reset();
}

void TestSaveAsTargets::theNameStaysWhatItWas_data()
{
    QTest::addColumn<Target>("target");
    QTest::addColumn<QString>("reason"); // in the box; empty: saved, no box

    QTest::newRow("a regular file: replaced by the text") << Target::RegularFile << QString();
    QTest::newRow("a link to a file: the file it names gets the text") << Target::LinkToFile << QString();
    QTest::newRow("a link to nothing: the file it names is made") << Target::DanglingLink << QString();
    QTest::newRow("a pipe with a reader: the reader gets the text") << Target::ReadPipe << QString();
    QTest::newRow("/dev/null: takes the text, stays a device") << Target::NullDevice << QString();
    QTest::newRow("/dev/full: no space, stays a device")
        << Target::FullDevice << QStringLiteral("No space left on device");
    QTest::newRow("a pipe nobody reads: refused")
        << Target::PipeNobodyReads << QStringLiteral("Nothing reads from this pipe");
    QTest::newRow("a pipe whose reader leaves: broken, and the program lives on")
        << Target::PipeWhoseReaderLeaves << QStringLiteral("Broken pipe");
    QTest::newRow("a link to itself: refused")
        << Target::LinkLoop << QStringLiteral("Too many levels of symbolic links");
    QTest::newRow("a folder: refused") << Target::Folder << QStringLiteral("Is a directory");
    QTest::newRow("a socket: refused") << Target::Socket << QStringLiteral("Is a socket");
}

void TestSaveAsTargets::theNameStaysWhatItWas()
{
    QFETCH(Target, target);
    QFETCH(QString, reason);
    const QString folder = m_folder->path();
    QString path = folder + QStringLiteral("/reply.xml");
    // Where the text must end up, when it is a file.
    QString fileWithText = path;
    std::unique_ptr<PipeReader> reader;
    int socketFd = -1;
    const auto closeSocket = qScopeGuard([&] {
        if (socketFd >= 0)
            ::close(socketFd);
    });
    const QByteArray name = QFile::encodeName(path);

    switch (target) {
    case Target::RegularFile: {
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly) && old.write("what was there before, longer than nothing") > 0);
    } break;
    case Target::LinkToFile:
        fileWithText = folder + QStringLiteral("/saved.xml");
        {
            QFile old(fileWithText);
            QVERIFY(old.open(QIODevice::WriteOnly) && old.write("old") == 3);
        }
        QCOMPARE(::symlink("saved.xml", name.constData()), 0);
        break;
    case Target::DanglingLink:
        fileWithText = folder + QStringLiteral("/made.xml");
        QCOMPARE(::symlink("made.xml", name.constData()), 0);
        break;
    case Target::ReadPipe:
    case Target::PipeNobodyReads:
    case Target::PipeWhoseReaderLeaves:
        QCOMPARE(::mkfifo(name.constData(), 0600), 0);
        if (target != Target::PipeNobodyReads)
            reader = std::make_unique<PipeReader>(path, target == Target::ReadPipe ? -1 : 1);
        break;
    case Target::FullDevice:
        path = deviceNode(folder, "full", 7);
        break;
    case Target::NullDevice:
        path = deviceNode(folder, "null", 3);
        break;
    case Target::LinkLoop:
        QCOMPARE(::symlink("reply.xml", name.constData()), 0);
        break;
    case Target::Folder:
        QVERIFY(QDir(folder).mkdir(QStringLiteral("reply.xml")));
        break;
    case Target::Socket: {
        socketFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        QVERIFY(std::size_t(name.size()) < sizeof address.sun_path);
        std::memcpy(address.sun_path, name.constData(), std::size_t(name.size()));
        QCOMPARE(::bind(socketFd, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
        break;
    }
    }
    const Entry before = entryOf(path);
    const QStringList entriesBefore =
        QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);

    // Larger than a pipe holds, so the save waits for its reader on the way.
    QString text;
    for (int n = 0; text.size() < (1 << 20); ++n)
        text += QStringLiteral("<Item n=\"%1\">caf\u00e9 \u20ac</Item>\n").arg(n);
    TextPane *pane = f->pane("memData");
    pane->setText(text);
    auto *saving = f->control<QWidget>("pnlDirectBottom")->findChild<PaneSaving *>();
    QVERIFY(saving);
    saving->saveTo(path);
    QTRY_VERIFY_WITH_TIMEOUT(!saving->isSaving(), 60000);
    f->settleBoxes();

    if (reason.isEmpty()) {
        QVERIFY2(f->boxes.empty(), f->boxes.empty() ? "" : qPrintable(f->boxes[0].text));
    } else {
        QCOMPARE(f->boxes.size(), std::size_t(1));
        QCOMPARE(f->boxes[0].kind, MessageBoxes::Kind::Error);
        QCOMPARE(f->boxes[0].text, QStringLiteral("Could not save %1: %2").arg(path, reason));
    }
    // The name is what it was: a link still the same link, a pipe a pipe, a
    // device a device, a folder an (empty) folder.
    QCOMPARE(entryOf(path), before);
    QStringList entriesAfter =
        QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    if (target == Target::DanglingLink)
        entriesAfter.removeOne(QStringLiteral("made.xml"));
    QCOMPARE(entriesAfter, entriesBefore);
    if (target == Target::Folder)
        QVERIFY(QDir(path).isEmpty());

    const QByteArray utf8 = text.toUtf8();
    switch (target) {
    case Target::RegularFile:
    case Target::LinkToFile:
    case Target::DanglingLink:
        QVERIFY(contentOf(fileWithText) == utf8);
        QCOMPARE(entryOf(fileWithText).type, mode_t(S_IFREG));
        break;
    case Target::ReadPipe:
        // The save has closed its end: the rest of the text waits in the pipe.
        QVERIFY(reader->readWhatIsThere());
        QCOMPARE(reader->got().size(), utf8.size());
        QVERIFY(reader->got() == utf8);
        break;
    default:
        break;
    }
    QCOMPARE(pane->text(), text);
}

QTEST_MAIN(TestSaveAsTargets)
#include "tst_save_as_targets.moc"
