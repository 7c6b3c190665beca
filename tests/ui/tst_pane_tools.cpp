#include "WindowFixture.h"

#include <QClipboard>
#include <QGuiApplication>

// Each row: the pane, its tools, and the other page's pane which must stay untouched.
static void addPaneRows()
{
    QTest::addColumn<QByteArray>("pane");
    QTest::addColumn<QByteArray>("otherPane");
    QTest::addColumn<QByteArray>("clear");
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("clip");
    QTest::newRow("direct page") << QByteArray("memData") << QByteArray("Memo1") << QByteArray("btnClear")
                                 << QByteArray("btnAddLine") << QByteArray("btnClip");
    QTest::newRow("library page") << QByteArray("Memo1") << QByteArray("memData") << QByteArray("btnDLLClear")
                                  << QByteArray("btnDLLLine") << QByteArray("btnDLLClipboard");
}

// Clear, Line and Clip on both pages, each on its own pane only.
class TestPaneTools : public QObject {
    Q_OBJECT

private slots:
    void init() { f = std::make_unique<WindowFixture>(); }
    void cleanup() { f.reset(); }

    void lineAddsTwoLineBreaks_data() { addPaneRows(); }
    void lineAddsTwoLineBreaks();
    void clearEmptiesOnlyItsPane_data() { addPaneRows(); }
    void clearEmptiesOnlyItsPane();
    void clipCopiesTheWholePaneAndKeepsItSelected_data() { addPaneRows(); }
    void clipCopiesTheWholePaneAndKeepsItSelected();

private:
    std::unique_ptr<WindowFixture> f;
};

void TestPaneTools::lineAddsTwoLineBreaks()
{
    QFETCH(QByteArray, pane);
    QFETCH(QByteArray, otherPane);
    QFETCH(QByteArray, line);

    f->pane(otherPane)->setText(QStringLiteral("other"));
    f->click(line);
    QTRY_COMPARE(f->pane(pane)->text(), QStringLiteral("\n\n"));
    f->pane(pane)->appendText(QStringLiteral("data"));
    f->click(line);
    QTRY_COMPARE(f->pane(pane)->text(), QStringLiteral("\n\ndata\n\n"));
    QCOMPARE(f->pane(otherPane)->text(), QStringLiteral("other"));
}

void TestPaneTools::clearEmptiesOnlyItsPane()
{
    QFETCH(QByteArray, pane);
    QFETCH(QByteArray, otherPane);
    QFETCH(QByteArray, clear);

    f->pane(pane)->setText(QStringLiteral("mine"));
    f->pane(otherPane)->setText(QStringLiteral("other"));
    f->click(clear);
    QCOMPARE(f->pane(pane)->text(), QString());
    QCOMPARE(f->pane(otherPane)->text(), QStringLiteral("other"));
}

void TestPaneTools::clipCopiesTheWholePaneAndKeepsItSelected()
{
    QFETCH(QByteArray, pane);
    QFETCH(QByteArray, otherPane);
    QFETCH(QByteArray, clip);

    const QString text = QStringLiteral("<A>\n  caf\u00e9\n</A>\n\n") + QString(9000, u'x');
    f->pane(pane)->appendText(text);
    f->pane(otherPane)->setText(QStringLiteral("other"));
    f->click(clip);
    QCOMPARE(QGuiApplication::clipboard()->text(), text);
    QCOMPARE(f->pane(pane)->selectionStart(), 0);
    QCOMPARE(f->pane(pane)->selectionEnd(), f->pane(pane)->length());
}

QTEST_MAIN(TestPaneTools)
#include "tst_pane_tools.moc"
