#include "app/QuilletError.h"
#include "documents/RequestDocuments.h"
#include "documents/TemplateFormat.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestDocuments : public QObject {
    Q_OBJECT

private slots:
    void init();

    void formatTemplate_data();
    void formatTemplate();

    void loadKeepsEveryByte();
    void loadMissingFileNamesThePath_data();
    void loadMissingFileNamesThePath();
    void fillClientPropsWritesHandleUnsigned_data();
    void fillClientPropsWritesHandleUnsigned();
    void documentsAreReadAfreshEachTime();

private:
    void writeDocument(const char *name, const QByteArray &bytes);

    std::unique_ptr<QTemporaryDir> m_home;
};

void TestDocuments::init()
{
    // The documents folder hangs off the home directory; each test gets its own.
    m_home = std::make_unique<QTemporaryDir>();
    QVERIFY(m_home->isValid());
    qputenv("HOME", m_home->path().toLocal8Bit());
    QVERIFY(QDir().mkpath(RequestDocuments::folder()));
}

void TestDocuments::writeDocument(const char *name, const QByteArray &bytes)
{
    QFile file(RequestDocuments::path(name));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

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
    QTest::newRow("width pads on the left") << QByteArray("[%8s]") << QByteArray("[    4711]") << none;
    QTest::newRow("minus pads on the right") << QByteArray("[%-8s]") << QByteArray("[4711    ]") << none;
    QTest::newRow("width below length") << QByteArray("[%2s]") << QByteArray("[4711]") << none;
    QTest::newRow("precision cuts") << QByteArray("[%.2s]") << QByteArray("[47]") << none;
    QTest::newRow("width and precision") << QByteArray("[%6.3s]") << QByteArray("[   471]") << none;
    QTest::newRow("index, minus, width") << QByteArray("[%0:-6s]") << QByteArray("[4711  ]") << none;
    QTest::newRow("bytes around kept, NUL too") << QByteArray("\xff\x00%s", 4) << QByteArray("\xff\x00" "4711", 6) << none;

    QTest::newRow("%d is incompatible") << QByteArray("<h>%d</h>") << QByteArray()
                                        << "Format '%d' invalid or incompatible with argument";
    QTest::newRow("unknown type") << QByteArray("%q") << QByteArray()
                                  << "Format '%q' invalid or incompatible with argument";
    QTest::newRow("lone percent at the end") << QByteArray("50%") << QByteArray()
                                             << "Format '%' invalid or incompatible with argument";
    QTest::newRow("width from the arguments") << QByteArray("%*s") << QByteArray()
                                              << "Format '%*s' invalid or incompatible with argument";
    QTest::newRow("absurd width") << QByteArray("%99999999999s") << QByteArray()
                                  << "Format '%99999999999s' invalid or incompatible with argument";
    QTest::newRow("second %s") << QByteArray("%s and %s") << QByteArray()
                               << "No argument for format '%s'";
    QTest::newRow("index 1") << QByteArray("%1:s") << QByteArray()
                             << "No argument for format '%1:s'";
    QTest::newRow("missing argument beats bad type") << QByteArray("%s%d") << QByteArray()
                                                     << "No argument for format '%d'";
    QTest::newRow("printf tricks stay text") << QByteArray("%n%x") << QByteArray()
                                             << "Format '%n' invalid or incompatible with argument";
}

void TestDocuments::formatTemplate()
{
    QFETCH(QByteArray, templateText);
    QFETCH(QByteArray, expected);
    QFETCH(QString, error);

    try {
        const QByteArray result = formatWithOneString(templateText, "4711");
        QVERIFY2(error.isEmpty(), qPrintable("expected the error: " + error));
        QCOMPARE(result, expected);
    } catch (const QuilletError &e) {
        QCOMPARE(e.text(), error);
    }
}

void TestDocuments::loadKeepsEveryByte()
{
    QByteArray bytes("<?xml version=\"1.0\"?>\r\n<a>\t caf\xc3\xa9 \xff</a>\r\n\r\n");
    bytes.append('\0');
    bytes.append("after the NUL  ");
    writeDocument(RequestDocuments::kShowPnA, bytes);

    QCOMPARE(LoadRequestDocument(RequestDocuments::path(RequestDocuments::kShowPnA)), bytes);

    writeDocument(RequestDocuments::kShowCatalog, QByteArray());
    QCOMPARE(LoadRequestDocument(RequestDocuments::path(RequestDocuments::kShowCatalog)), QByteArray());
}

void TestDocuments::loadMissingFileNamesThePath_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("missing file") << RequestDocuments::path("nothing-here.xml");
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

void TestDocuments::fillClientPropsWritesHandleUnsigned_data()
{
    QTest::addColumn<quint32>("handle");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("zero") << 0u << QByteArray("<h>0</h> 5%");
    QTest::newRow("typical id") << 0x2a00007u << QByteArray("<h>44040199</h> 5%");
    QTest::newRow("top bit set stays unsigned") << 0xfffffffeu << QByteArray("<h>4294967294</h> 5%");
}

void TestDocuments::fillClientPropsWritesHandleUnsigned()
{
    QFETCH(quint32, handle);
    QFETCH(QByteArray, expected);
    writeDocument(RequestDocuments::kSetClientProps, "<h>%s</h> 5%%");
    QCOMPARE(FillClientProps(handle), expected);
}

void TestDocuments::documentsAreReadAfreshEachTime()
{
    writeDocument(RequestDocuments::kSetClientProps, "first %s");
    QCOMPARE(FillClientProps(1), QByteArray("first 1"));
    writeDocument(RequestDocuments::kSetClientProps, "second %s");
    QCOMPARE(FillClientProps(1), QByteArray("second 1"));

    QVERIFY(QFile::remove(RequestDocuments::path(RequestDocuments::kSetClientProps)));
    QVERIFY_THROWS_EXCEPTION(QuilletError, FillClientProps(1));
}

QTEST_GUILESS_MAIN(TestDocuments)
#include "tst_documents.moc"
