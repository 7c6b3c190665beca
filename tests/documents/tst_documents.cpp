/*
 * Checks how request documents are loaded from the home directory and filled with one string
 * argument. init gives every test function a fresh temporary home through HOME, so
 * RequestDocuments::folder() and path() resolve inside it and writeDocument plants the bytes a
 * test needs there. formatWithOneString is driven with the argument "4711" and a byte bound: it
 * must return the filled bytes, return an empty optional once the result would pass the bound, or
 * throw a QuilletError with an exact text. LoadRequestDocument must keep every byte, name the path
 * when it cannot open it, refuse anything but an ordinary file or a file over
 * kMaxRequestDocumentBytes, and never block. FillClientProps must reread its document on each
 * call, write the handle unsigned and refuse a result over the bound.
 */
#include "QuilletError.h"
#include "RequestDocuments.h"
#include "TemplateFormat.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// What stands at the document's path in a row of loadOnlyOrdinaryFiles.
enum class Fixture {
    Fifo,
    LinkToDevZero,
    LinkToDevNull,
    Folder,
    Socket,
    // A sparse file of exactly kMaxRequestDocumentBytes, which must still load.
    FileAtTheBound,
    // One byte over the bound, which must be refused without being read into memory as a document.
    FileOneByteOver,
    // A symbolic link to another document in the same folder; unlike the links to devices, this
    // one must load.
    LinkToOrdinaryFile,
};

} // namespace

// Needed so Fixture can be a QTest column, since addColumn and QFETCH go through QMetaType.
Q_DECLARE_METATYPE(Fixture)

class TestDocuments : public QObject {
    Q_OBJECT

private slots:
    void init();

    void formatTemplate_data();
    void formatTemplate();

    void loadKeepsEveryByte();
    void loadMissingFileNamesThePath_data();
    void loadMissingFileNamesThePath();
    void loadOnlyOrdinaryFiles_data();
    void loadOnlyOrdinaryFiles();
    void fillClientPropsWritesHandleUnsigned_data();
    void fillClientPropsWritesHandleUnsigned();
    void documentsAreReadAfreshEachTime();
    void filledTemplateIsBounded_data();
    void filledTemplateIsBounded();
    void fillClientPropsStopsAtTheDocumentBound_data();
    void fillClientPropsStopsAtTheDocumentBound();

private:
    void writeDocument(const char *name, const QByteArray &bytes);
    void makeFixture(Fixture fixture, const QString &path);

    std::unique_ptr<QTemporaryDir> m_home;
};

void TestDocuments::init()
{
    // The documents folder hangs off the home directory; each test gets its own.
    m_home = std::make_unique<QTemporaryDir>();
    QVERIFY(m_home->isValid());
    // HOME must be set before folder() is called, because the folder is found from the home
    // directory.
    qputenv("HOME", m_home->path().toLocal8Bit());
    QVERIFY(QDir().mkpath(RequestDocuments::folder()));
}

// QIODevice::WriteOnly truncates, so writing the same name again replaces the document's whole
// content.
void TestDocuments::writeDocument(const char *name, const QByteArray &bytes)
{
    QFile file(RequestDocuments::path(name));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Each row gives a template, the bytes expected once "4711" is filled in, and either an empty
// error or the exact text the QuilletError must carry.
void TestDocuments::formatTemplate_data()
{
    QTest::addColumn<QByteArray>("templateText");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<QString>("error");

    const QString none;
    QTest::newRow("empty template") << QByteArray() << QByteArray() << none;
    QTest::newRow("no percent: unchanged") << QByteArray("<a>\r\n</a>") << QByteArray("<a>\r\n</a>") << none;
    QTest::newRow("one %s") << QByteArray("<h>%s</h>") << QByteArray("<h>4711</h>") << none;
    QTest::newRow("%% and %s") << QByteArray("10%% <h>%s</h>") << QByteArray("10% <h>4711</h>") << none;
    QTest::newRow("%%s is a percent and an s") << QByteArray("%%s") << QByteArray("%s") << none;
    QTest::newRow("upper case S") << QByteArray("%S") << QByteArray("4711") << none;
    QTest::newRow("index 0") << QByteArray("%0:s") << QByteArray("4711") << none;
    QTest::newRow("%s then %0:s reuses the argument") << QByteArray("%s-%0:s") << QByteArray("4711-4711") << none;
    // Width 8 with the four-byte "4711" adds 8 − 4 = 4 spaces on the left: "[    4711]".
    QTest::newRow("width pads on the left") << QByteArray("[%8s]") << QByteArray("[    4711]") << none;
    QTest::newRow("minus pads on the right") << QByteArray("[%-8s]") << QByteArray("[4711    ]") << none;
    QTest::newRow("width below length") << QByteArray("[%2s]") << QByteArray("[4711]") << none;
    QTest::newRow("precision cuts") << QByteArray("[%.2s]") << QByteArray("[47]") << none;
    // Precision 3 first cuts "4711" to "471", then width 6 pads it with 6 − 3 = 3 spaces: "[
    // 471]".
    QTest::newRow("width and precision") << QByteArray("[%6.3s]") << QByteArray("[   471]") << none;
    QTest::newRow("index, minus, width") << QByteArray("[%0:-6s]") << QByteArray("[4711  ]") << none;
    // The explicit sizes keep the NULs, and splitting the literal stops the hex escape \x00 from
    // swallowing the digits 4711.
    QTest::newRow("bytes around kept, NUL too") << QByteArray("\xff\x00%s", 4)
                                                << QByteArray("\xff\x00"
                                                              "4711",
                                                              6)
                                                << none;

    QTest::newRow("%d is incompatible") << QByteArray("<h>%d</h>") << QByteArray()
                                        << "Format '%d' invalid or incompatible with argument";
    QTest::newRow("unknown type") << QByteArray("%q") << QByteArray()
                                  << "Format '%q' invalid or incompatible with argument";
    QTest::newRow("lone percent at the end")
        << QByteArray("50%") << QByteArray() << "Format '%' invalid or incompatible with argument";
    QTest::newRow("width from the arguments")
        << QByteArray("%*s") << QByteArray() << "Format '%*s' invalid or incompatible with argument";
    // A width too large to use is refused as an invalid directive rather than padded.
    QTest::newRow("absurd width") << QByteArray("%99999999999s") << QByteArray()
                                  << "Format '%99999999999s' invalid or incompatible with argument";
    QTest::newRow("second %s") << QByteArray("%s and %s") << QByteArray() << "No argument for format '%s'";
    QTest::newRow("index 1") << QByteArray("%1:s") << QByteArray() << "No argument for format '%1:s'";
    // The %s takes the only argument, so %d finds none, and the missing argument is reported
    // before its type is ever checked.
    QTest::newRow("missing argument beats bad type")
        << QByteArray("%s%d") << QByteArray() << "No argument for format '%d'";
    // Only the first bad directive is named; %x after %n never reaches the message.
    QTest::newRow("printf tricks stay text")
        << QByteArray("%n%x") << QByteArray() << "Format '%n' invalid or incompatible with argument";
}

void TestDocuments::formatTemplate()
{
    QFETCH(QByteArray, templateText);
    QFETCH(QByteArray, expected);
    QFETCH(QString, error);

    try {
        // With the full document bound every valid row fits, so a result is never an empty
        // optional here.
        const std::optional<QByteArray> result = formatWithOneString(templateText, "4711", kMaxRequestDocumentBytes);
        QVERIFY2(error.isEmpty(), qPrintable("expected the error: " + error));
        QCOMPARE(result, std::optional(expected));
    } catch (const QuilletError &e) {
        QCOMPARE(e.text(), error);
    }
}

void TestDocuments::loadKeepsEveryByte()
{
    QByteArray bytes("<?xml version=\"1.0\"?>\r\n<a>\t caf\xc3\xa9 \xff</a>\r\n\r\n");
    // Appended on its own because the const char* constructor stops at the first NUL.
    bytes.append('\0');
    bytes.append("after the NUL  ");
    writeDocument(RequestDocuments::kShowPnA, bytes);

    QCOMPARE(LoadRequestDocument(RequestDocuments::path(RequestDocuments::kShowPnA)), bytes);

    writeDocument(RequestDocuments::kShowCatalog, QByteArray());
    // An empty document loads as an empty array, not as an error.
    QCOMPARE(LoadRequestDocument(RequestDocuments::path(RequestDocuments::kShowCatalog)), QByteArray());
}

void TestDocuments::loadMissingFileNamesThePath_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("missing file") << RequestDocuments::path("nothing-here.xml");
    // The folder exists, yet opening it as a document must fail with the same message as a missing
    // file.
    QTest::newRow("a folder") << RequestDocuments::folder();
    QTest::newRow("missing folder") << QStringLiteral("/nonexistent-folder/showCatalog.xml");
}

void TestDocuments::loadMissingFileNamesThePath()
{
    QFETCH(QString, path);
    try {
        LoadRequestDocument(path);
        QFAIL("loading should have failed");
    } catch (const QuilletError &e) {
        QCOMPARE(e.text(), "Cannot open file " + path);
    }
}

void TestDocuments::makeFixture(Fixture fixture, const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    switch (fixture) {
    case Fixture::Fifo:
        // Mode 0600; the FIFO has no writer, so a reader that opens it plainly would block.
        QCOMPARE(::mkfifo(name.constData(), 0600), 0);
        break;
    case Fixture::LinkToDevZero:
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
        break;
    case Fixture::LinkToDevNull:
        QVERIFY(QFile::link(QStringLiteral("/dev/null"), path));
        break;
    case Fixture::Folder:
        QVERIFY(QDir().mkdir(path));
        break;
    case Fixture::Socket: {
        // Left open: the socket file stays whatever becomes of the descriptor.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        QVERIFY(fd >= 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The strict less-than leaves room for the terminating zero, which address{} has already
        // put in place.
        QVERIFY(std::size_t(name.size()) < sizeof(address.sun_path));
        std::memcpy(address.sun_path, name.constData(), std::size_t(name.size()));
        // bind creates the socket file at the path; the descriptor is not needed afterwards.
        QCOMPARE(::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)), 0);
        ::close(fd);
        break;
    }
    case Fixture::FileAtTheBound:
    case Fixture::FileOneByteOver: {
        // Sparse (resize is ftruncate): the size is real, the disk stays empty
        // but for the last few bytes, which show the read reached the end.
        const qint64 size = kMaxRequestDocumentBytes + (fixture == Fixture::FileOneByteOver ? 1 : 0);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.resize(size - 4));
        QVERIFY(file.seek(size - 4));
        // These four bytes, "<x/>", are what the at-the-bound row expects the read to end with.
        QCOMPARE(file.write("<x/>"), 4);
        QCOMPARE(file.size(), size);
        break;
    }
    case Fixture::LinkToOrdinaryFile:
        writeDocument("elsewhere.xml", "<ShowCatalog/>\r\n");
        // The link at the document's path points to elsewhere.xml, whose 16 bytes the row expects
        // back.
        QVERIFY(QFile::link(RequestDocuments::path("elsewhere.xml"), path));
        break;
    }
}

void TestDocuments::loadOnlyOrdinaryFiles_data()
{
    QTest::addColumn<Fixture>("fixture");
    // The %1 placeholder lets a row's message be completed with the path at run time.
    QTest::addColumn<QString>("error");     // %1 is the path; empty when the load succeeds
    QTest::addColumn<qint64>("size");       // of what is read
    QTest::addColumn<QByteArray>("ending"); // of what is read

    const QString cannotOpen = QStringLiteral("Cannot open file %1");
    const QString none;
    QTest::newRow("a FIFO") << Fixture::Fifo << cannotOpen << qint64(0) << QByteArray();
    QTest::newRow("a link to /dev/zero") << Fixture::LinkToDevZero << cannotOpen << qint64(0) << QByteArray();
    QTest::newRow("a link to /dev/null") << Fixture::LinkToDevNull << cannotOpen << qint64(0) << QByteArray();
    QTest::newRow("a folder") << Fixture::Folder << cannotOpen << qint64(0) << QByteArray();
    QTest::newRow("a socket") << Fixture::Socket << cannotOpen << qint64(0) << QByteArray();
    QTest::newRow("a file exactly at the bound")
        << Fixture::FileAtTheBound << none << kMaxRequestDocumentBytes << QByteArray("<x/>");
    // An oversized file gets its own message, which names the path and says nothing was sent.
    QTest::newRow("a file one byte over the bound")
        << Fixture::FileOneByteOver
        << QStringLiteral("%1 is larger than 64 MiB, the most a request document may hold: nothing was sent")
        << qint64(0) << QByteArray();
    QTest::newRow("a link to an ordinary file")
        << Fixture::LinkToOrdinaryFile << none << qint64(16) << QByteArray("<ShowCatalog/>\r\n");
}

void TestDocuments::loadOnlyOrdinaryFiles()
{
    QFETCH(Fixture, fixture);
    QFETCH(QString, error);
    QFETCH(qint64, size);
    QFETCH(QByteArray, ending);

    const QString path = RequestDocuments::path(RequestDocuments::kShowCatalog);
    makeFixture(fixture, path);
    // A failing QVERIFY in makeFixture returns only from makeFixture, so the test must stop here
    // itself.
    if (QTest::currentTestFailed())
        return;

    // On a thread of its own, so a load that blocks fails the test instead of
    // hanging it.
    std::packaged_task<QByteArray()> load([path] { return LoadRequestDocument(path); });
    // The future carries either the bytes or the QuilletError the load throws, rethrown by
    // result.get().
    std::future<QByteArray> result = load.get_future();
    std::thread loader(std::move(load));
    if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        // A writer that comes and goes releases a reader stuck on the FIFO.
        const int writer = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0)
            ::close(writer);
        // If even a writer cannot free it, the thread can never be joined, so the whole run is
        // ended.
        if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
            qFatal("LoadRequestDocument(%s) neither returned nor could be released", qPrintable(path));
        // Joined before QFAIL, because destroying a thread that can still be joined calls
        // std::terminate.
        loader.join();
        QFAIL("LoadRequestDocument blocked");
    }
    loader.join();

    try {
        const QByteArray bytes = result.get();
        QVERIFY2(error.isEmpty(), qPrintable("expected the error: " + error.arg(path)));
        QCOMPARE(bytes.size(), size);
        QVERIFY(bytes.endsWith(ending));
    } catch (const QuilletError &e) {
        QCOMPARE(e.text(), error.arg(path));
    }
}

void TestDocuments::fillClientPropsWritesHandleUnsigned_data()
{
    QTest::addColumn<quint32>("handle");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("zero") << 0u << QByteArray("<h>0</h> 5%");
    // 0x2a00007 = 2·16⁶ + 10·16⁵ + 7 = 44040199.
    QTest::newRow("typical id") << 0x2a00007u << QByteArray("<h>44040199</h> 5%");
    // Read as signed, 0xfffffffe would print as -2; unsigned it must print as 4294967294.
    QTest::newRow("top bit set stays unsigned") << 0xfffffffeu << QByteArray("<h>4294967294</h> 5%");
}

void TestDocuments::fillClientPropsWritesHandleUnsigned()
{
    QFETCH(quint32, handle);
    QFETCH(QByteArray, expected);
    // The %% becomes a single percent, which is why each expected value ends in " 5%".
    writeDocument(RequestDocuments::kSetClientProps, "<h>%s</h> 5%%");
    QCOMPARE(FillClientProps(handle), expected);
}

// A change to the file between two calls must show in the second result, and a removed file must
// make the call throw.
void TestDocuments::documentsAreReadAfreshEachTime()
{
    writeDocument(RequestDocuments::kSetClientProps, "first %s");
    QCOMPARE(FillClientProps(1), QByteArray("first 1"));
    writeDocument(RequestDocuments::kSetClientProps, "second %s");
    QCOMPARE(FillClientProps(1), QByteArray("second 1"));

    QVERIFY(QFile::remove(RequestDocuments::path(RequestDocuments::kSetClientProps)));
    QVERIFY_THROWS_EXCEPTION(QuilletError, FillClientProps(1));
}

void TestDocuments::filledTemplateIsBounded_data()
{
    QTest::addColumn<QByteArray>("templateText");
    QTest::addColumn<qsizetype>("maxBytes");
    // QByteArray() is null while QByteArray("") is not, which tells a result past the bound apart
    // from an empty one.
    QTest::addColumn<QByteArray>("expected"); // null: past the bound
    QTest::addColumn<QString>("error");

    const QByteArray past;
    const QString none;
    // 1 + 12 + 1 = 14 bytes, exactly the bound, so it fits.
    QTest::newRow("a field that ends at the bound")
        << QByteArray("<%0:12s>") << qsizetype(14) << QByteArray("<        4711>") << none;
    QTest::newRow("the byte after it is past") << QByteArray("<%0:12s>!") << qsizetype(14) << past << none;
    // "ab" plus a 20-byte field is 22 bytes, so the bound is crossed in the middle of the field.
    QTest::newRow("a field that crosses it") << QByteArray("ab%0:20s") << qsizetype(14) << past << none;
    QTest::newRow("text alone past it") << QByteArray(15, 'x') << qsizetype(14) << past << none;
    // 13 bytes and one percent make exactly 14.
    QTest::newRow("%% at the bound") << QByteArray(13, 'x') + "%%" << qsizetype(14) << QByteArray(13, 'x') + '%'
                                     << none;
    QTest::newRow("%% past it") << QByteArray(14, 'x') + "%%" << qsizetype(14) << past << none;
    QTest::newRow("an empty template under a bound of nothing")
        << QByteArray() << qsizetype(0) << QByteArray("") << none;
    // The first field brings 8 bytes, still under 14, so the bad directive is reached and raised.
    QTest::newRow("a bad directive before the bound is raised")
        << QByteArray("%0:8s%0:d%0:8s") << qsizetype(14) << past
        << "Format '%0:d' invalid or incompatible with argument";
    // The 20-byte field already passes 14, so filling stops without reaching the bad %0:d.
    QTest::newRow("filling stops at the bound, before a bad directive after it")
        << QByteArray("%0:20s%0:d") << qsizetype(14) << past << none;

    // 300 KB of the widest fields would fill 2 GiB: it stops at 64 MiB.
    QByteArray wide;
    // 33,333 fields of 65,536 bytes would make 2,184,511,488 bytes from a 299,997-byte template.
    for (int i = 0; i < 33333; ++i)
        wide += "%0:65536s";
    QTest::newRow("33,333 fields of 64 KiB") << wide << kMaxRequestDocumentBytes << past << none;
}

void TestDocuments::filledTemplateIsBounded()
{
    QFETCH(QByteArray, templateText);
    QFETCH(qsizetype, maxBytes);
    QFETCH(QByteArray, expected);
    QFETCH(QString, error);
    try {
        const std::optional<QByteArray> filled = formatWithOneString(templateText, "4711", maxBytes);
        QVERIFY2(error.isEmpty(), qPrintable("expected the error: " + error));
        // An empty optional must match exactly the null expected values.
        QCOMPARE(filled.has_value(), !expected.isNull());
        if (filled) {
            QCOMPARE(*filled, expected);
            QVERIFY(filled->size() <= maxBytes);
        }
    } catch (const QuilletError &e) {
        QCOMPARE(e.text(), error);
    }
}

void TestDocuments::fillClientPropsStopsAtTheDocumentBound_data()
{
    QTest::addColumn<QByteArray>("after"); // after fields that fill exactly the bound
    QTest::addColumn<bool>("fills");
    QTest::newRow("exactly the bound: filled") << QByteArray() << true;
    // A single newline after fields that fill the bound makes the result one byte too large.
    QTest::newRow("one byte more: refused") << QByteArray("\n") << false;
}

void TestDocuments::fillClientPropsStopsAtTheDocumentBound()
{
    QFETCH(QByteArray, after);
    QFETCH(bool, fills);
    // 1 << 16 = 65536, the width of each field in the template.
    constexpr qsizetype kField = 1 << 16;
    QByteArray templateText;
    // One field per 64 KiB until the bound is reached, so the fields alone fill
    // kMaxRequestDocumentBytes.
    for (qsizetype size = 0; size < kMaxRequestDocumentBytes; size += kField)
        templateText += "%0:65536s";
    writeDocument(RequestDocuments::kSetClientProps, templateText + after);
    // 0xffffffff prints as the ten digits 4294967295, padded on the left by 65536 − 10 = 65526
    // spaces.
    const QByteArray field = QByteArray(kField - 10, ' ') + "4294967295";
    try {
        const QByteArray filled = FillClientProps(0xffffffffu);
        QVERIFY(fills);
        QCOMPARE(filled.size(), kMaxRequestDocumentBytes);
        QVERIFY(filled == field.repeated(kMaxRequestDocumentBytes / kField));
    } catch (const QuilletError &e) {
        QVERIFY2(!fills, qPrintable(e.text()));
        // A refused fill names the document's path, unlike the oversized load, which names only
        // the file.
        QCOMPARE(e.text(), RequestDocuments::path(RequestDocuments::kSetClientProps) +
                               " filled in would be larger than 64 MiB, the most a request document may hold: "
                               "nothing was sent");
    }
}

// Runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestDocuments)
#include "tst_documents.moc"
