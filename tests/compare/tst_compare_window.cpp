// The compare window as a tester uses it, on the offscreen platform: two texts
// given, a pane against a file through the pane's context menu, the label's
// words, F7 and Shift+F7 round the ends, the views read-only, the changed
// characters marked, and a pane that changes before its comparison ran.

#include "CompareWindow.h"
#include "PaneComparing.h"
#include "PaneTools.h"
#include "TextPane.h"
#include "TextStore.h"

#include <QAccessible>
#include <QAction>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>

#include <memory>

namespace {

TextStore::Snapshot snapshotOf(const QString &text)
{
    TextStore store;
    store.append(text);
    return store.snapshot();
}

// Lines "<Row n=\"i\">value i</Row>\n", with the rows in `changed` saying
// something else, and `extra` put in before row `at` when given.
QString rows(int count, const QList<int> &changed = {}, const QString &extra = {}, int at = -1)
{
    QString text;
    for (int i = 0; i < count; ++i) {
        if (i == at)
            text += extra;
        text += QStringLiteral("<Row n=\"%1\">%2 %1</Row>\n").arg(i).arg(changed.contains(i) ? u"other" : u"value");
    }
    return text;
}

// Where two texts first differ, in the label's words, found by a plain scan.
QString firstDifferenceWords(const QString &left, const QString &right)
{
    qsizetype at = 0;
    while (at < left.size() && at < right.size() && left[at] == right[at])
        ++at;
    const qsizetype line = QStringView(left).first(at).count(u'\n');
    const qsizetype lineStart = QStringView(left).first(at).lastIndexOf(u'\n') + 1;
    const QLocale english(QLocale::English); // thousands grouped with commas
    return QStringLiteral("First difference at line %1, column %2 (character %3)")
        .arg(english.toString(line + 1), english.toString(at - lineStart + 1), english.toString(at + 1));
}

// The names the summary is announced with, as a screen reader hears them.
struct NameChanges {
    static inline QStringList heard;
    static inline QObject *watched = nullptr;

    explicit NameChanges(QObject *label)
    {
        heard.clear();
        watched = label;
        QAccessible::installUpdateHandler(&NameChanges::handle);
        if (QPlatformAccessibility *platform = QGuiApplicationPrivate::platformIntegration()->accessibility())
            platform->setActive(true);
    }
    ~NameChanges()
    {
        if (QPlatformAccessibility *platform = QGuiApplicationPrivate::platformIntegration()->accessibility())
            platform->setActive(false);
        QAccessible::installUpdateHandler(nullptr);
        watched = nullptr;
    }
    static void handle(QAccessibleEvent *event)
    {
        if (event->object() == watched && event->type() == QAccessible::NameChanged)
            heard << event->accessibleInterface()->text(QAccessible::Name);
    }
};

// A reply saved earlier, as a file of the given text in UTF-8.
bool writeFile(const QString &path, const QString &text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text.toUtf8()) >= 0;
}

} // namespace

class TestCompareWindow : public QObject {
    Q_OBJECT

private slots:
    void labelSaysWhatTheComparisonFound_data();
    void labelSaysWhatTheComparisonFound();
    void f7AndShiftF7GoRoundTheEnds();
    void viewsAreReadOnly();
    void changedCharactersAreMarked();
    void paneComparesWithAFileFromItsMenu();
    void aPaneThatChangesBeforeTheComparisonIsTakenAgain();
    void anUnreadableFileIsSaid();
    void cancelBeforeTheFileIsReadStopsIt();
    void tooManyDifferencesStopAtTheBoundAndSaySo();
};

// Opens a window over two texts and waits until the comparison is done and
// both views hold their texts.
static std::unique_ptr<CompareWindow> compared(const QString &left, const QString &right)
{
    auto window = std::make_unique<CompareWindow>(CompareSide::ofText(QStringLiteral("Reply 1"), snapshotOf(left)),
                                                  CompareSide::ofText(QStringLiteral("Reply 2"), snapshotOf(right)));
    window->show();
    if (!QTest::qWaitFor([&] {
            return window->state().done() && window->view(0).length() == left.size() &&
                   window->view(1).length() == right.size();
        }))
        return nullptr;
    return window;
}

void TestCompareWindow::labelSaysWhatTheComparisonFound_data()
{
    QTest::addColumn<QString>("left");
    QTest::addColumn<QString>("right");
    QTest::addColumn<int>("differences"); // 0: identical

    const QString base = rows(400);
    QTest::newRow("identical") << base << base << 0;
    QTest::newRow("empty against not") << QString() << base << 1;
    QTest::newRow("a change at the start") << base << rows(400, {0}) << 1;
    QTest::newRow("three changes apart") << base << rows(400, {10, 200, 399}) << 3;
    QTest::newRow("an insertion") << base << rows(400, {}, QStringLiteral("<New/>\n"), 150) << 1;
    QTest::newRow("a deletion") << rows(400, {}, QStringLiteral("<Gone/>\n"), 150) << base << 1;
    QTest::newRow("characters of every width") << QStringLiteral("<a>\u00e9\u20ac\U0001F600</a>\n<b/>\n")
                                               << QStringLiteral("<a>\u00e9\u20ac\U0001F601</a>\n<b/>\n") << 1;
}

void TestCompareWindow::labelSaysWhatTheComparisonFound()
{
    QFETCH(QString, left);
    QFETCH(QString, right);
    QFETCH(int, differences);

    const auto window = compared(left, right);
    QVERIFY2(window, "the comparison did not finish");
    QCOMPARE(window->view(0).text(), left);
    QCOMPARE(window->view(1).text(), right);
    auto *label = window->findChild<QLabel *>(QStringLiteral("compareSummary"));
    QVERIFY(label);
    QCOMPARE(label->text(), window->summary());
    if (differences == 0) {
        QCOMPARE(window->summary(), QStringLiteral("Identical"));
        QCOMPARE(window->currentDifference(), -1);
        QVERIFY(!window->findChild<QPushButton *>(QStringLiteral("nextDifference"))->isEnabled());
        return;
    }
    const QString count =
        differences == 1 ? QStringLiteral("1 of 1 difference") : QStringLiteral("1 of %1 differences").arg(differences);
    QCOMPARE(window->summary(), firstDifferenceWords(left, right) + QStringLiteral("; ") + count);
    // The first difference is shown: selected in both views, and what is
    // selected differs.
    QCOMPARE(window->currentDifference(), 0);
    const TextDifference first = window->difference(0);
    QCOMPARE(window->view(0).selectionStart(), first.left.from);
    QCOMPARE(window->view(0).selectionEnd(), first.left.to);
    QCOMPARE(window->view(1).selectionStart(), first.right.from);
    QCOMPARE(window->view(1).selectionEnd(), first.right.to);
    QVERIFY(window->view(0).selectedText() != window->view(1).selectedText());
    QVERIFY(!window->findChild<QPushButton *>(QStringLiteral("compareCancel"))->isEnabled());
}

void TestCompareWindow::f7AndShiftF7GoRoundTheEnds()
{
    const QList<int> changed{30, 250, 390};
    const auto window = compared(rows(400), rows(400, changed));
    QVERIFY2(window, "the comparison did not finish");
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    window->activateWindow();
    window->view(0).setFocus();
    NameChanges announced(window->findChild<QLabel *>(QStringLiteral("compareSummary")));

    // The differences are the changed rows, whole, in order; each F7 selects
    // the next in both views and says where it stands.
    const QList<int> expected{1, 2, 0, 1};
    for (int n = 0; n < expected.size(); ++n) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F7);
        const int index = expected[n];
        QCOMPARE(window->currentDifference(), index);
        const QString row = QStringLiteral("<Row n=\"%1\">").arg(changed[index]);
        QVERIFY2(window->view(0).selectedText().contains(row + QStringLiteral("value")),
                 qPrintable(window->view(0).selectedText()));
        QVERIFY2(window->view(1).selectedText().contains(row + QStringLiteral("other")),
                 qPrintable(window->view(1).selectedText()));
        QVERIFY2(window->summary().endsWith(QStringLiteral("; %1 of 3 differences").arg(index + 1)),
                 qPrintable(window->summary()));
        QCOMPARE(announced.heard.value(announced.heard.size() - 1), window->summary());
    }
    // Shift+F7 goes back, from the first round to the last.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F7, Qt::ShiftModifier);
    QCOMPARE(window->currentDifference(), 0);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F7, Qt::ShiftModifier);
    QCOMPARE(window->currentDifference(), 2);
    // The buttons do the same.
    window->findChild<QPushButton *>(QStringLiteral("nextDifference"))->click();
    QCOMPARE(window->currentDifference(), 0);
    window->findChild<QPushButton *>(QStringLiteral("previousDifference"))->click();
    QCOMPARE(window->currentDifference(), 2);

    // Moved away by the tester, F7 goes on from the caret.
    const qsizetype middle = window->view(1).text().indexOf(QStringLiteral("<Row n=\"100\">"));
    window->view(1).setFocus();
    window->view(1).setCaretPosition(middle);
    QTest::keyClick(&window->view(1), Qt::Key_F7);
    QCOMPARE(window->currentDifference(), 1);
}

void TestCompareWindow::viewsAreReadOnly()
{
    const QString text = rows(20);
    const auto window = compared(text, rows(20, {5}));
    QVERIFY2(window, "the comparison did not finish");
    TextPane &view = window->view(0);
    view.setFocus();
    view.setCaretPosition(3);
    QTest::keyClicks(&view, QStringLiteral("typed"));
    QTest::keyClick(&view, Qt::Key_Backspace);
    QTest::keyClick(&view, Qt::Key_Delete);
    view.selectAll();
    QTest::keyClick(&view, Qt::Key_X, Qt::ControlModifier);
    QTest::keyClick(&view, Qt::Key_V, Qt::ControlModifier);
    view.replaceRange(0, 5, QStringLiteral("tool"));
    QCOMPARE(view.text(), text);
    QVERIFY(!view.isUndoAvailable());

    std::unique_ptr<QMenu> menu(view.createStandardContextMenu());
    QStringList entries;
    for (QAction *action : menu->actions()) {
        if (!action->isSeparator())
            entries << action->objectName();
    }
    QCOMPARE(entries, QStringList({QStringLiteral("edit-copy"), QStringLiteral("select-all")}));

    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(&view);
    QVERIFY(accessible);
    QVERIFY(accessible->state().readOnly);
    QVERIFY(!accessible->state().editable);
    QVERIFY(!accessible->editableTextInterface());
    QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("First text: Reply 1"));
}

void TestCompareWindow::changedCharactersAreMarked()
{
    // One character differs in a long row: the row is marked, the character
    // in the stronger colour, in both views.
    const QString left = rows(10, {}, QStringLiteral("<Long>%1</Long>\n").arg(QString(60, u'a')), 3);
    QString right = left;
    right[left.indexOf(QStringLiteral("aaaa")) + 30] = u'b';
    const auto window = compared(left, right);
    QVERIFY2(window, "the comparison did not finish");
    window->resize(900, 500);
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // The current difference is selected, which paints over its marks.
    window->view(0).setCaretPosition(0);
    window->view(1).setCaretPosition(0);
    for (int side : {0, 1}) {
        const auto pixels = [&](const QColor &color) {
            const QImage image = window->view(side).viewport()->grab().toImage();
            qsizetype found = 0;
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x)
                    found += image.pixelColor(x, y) == color;
            }
            return found;
        };
        QTRY_VERIFY2(pixels(CompareWindow::changedBackground()) > 0, "no character is marked as changed");
        QVERIFY2(pixels(CompareWindow::differenceBackground()) > pixels(CompareWindow::changedBackground()),
                 "the rest of the difference is not marked around the changed character");
    }
}

void TestCompareWindow::paneComparesWithAFileFromItsMenu()
{
    QWidget page;
    auto *panel = new QVBoxLayout(&page);
    auto *pane = new TextPane(&page);
    pane->setAccessibleName(QStringLiteral("Direct connection replies"));
    panel->addWidget(pane);
    const PaneTools tools = addPaneTools(*pane, *panel);
    page.show();
    const QString text = rows(300) + QStringLiteral("<End>caf\u00e9</End>");
    pane->setText(text);

    // The menu entry asks for the file.
    std::unique_ptr<QMenu> menu(pane->createStandardContextMenu());
    QAction *entry = menu->findChild<QAction *>(QStringLiteral("compare-with-file"));
    QVERIFY(entry);
    QCOMPARE(entry->text(), QStringLiteral("Compare with file\u2026"));
    entry->trigger();
    QTRY_VERIFY(tools.comparing->dialog() && tools.comparing->dialog()->isVisible());
    tools.comparing->dialog()->reject();

    // A reply saved earlier with CR LF lines, one row changed since: it reads
    // as the pane would have shown it, and differs in that row only.
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("saved.xml"));
    QString saved = rows(300, {120}) + QStringLiteral("<End>caf\u00e9</End>");
    QVERIFY(writeFile(path, saved.replace(u'\n', QStringLiteral("\r\n"))));
    CompareWindow *window = tools.comparing->compareWith(path);
    QVERIFY(window);
    const std::unique_ptr<CompareWindow> owned(window);
    QVERIFY(window->isVisible());
    QVERIFY(window->isWindow());
    QTRY_VERIFY(window->state().done() && window->view(1).length() > 0 && window->view(0).length() == text.size());
    QCOMPARE(window->view(0).text(), text);
    QCOMPARE(window->view(1).text(), rows(300, {120}) + QStringLiteral("<End>caf\u00e9</End>"));
    QCOMPARE(window->findChild<QLabel *>(QStringLiteral("leftHeading"))->text(), pane->accessibleName());
    QCOMPARE(window->findChild<QLabel *>(QStringLiteral("rightHeading"))->text(), QDir::toNativeSeparators(path));
    QCOMPARE(window->summary(), firstDifferenceWords(window->view(0).text(), window->view(1).text()) +
                                    QStringLiteral("; 1 of 1 difference"));
    QVERIFY(window->view(0).selectedText().contains(QStringLiteral("<Row n=\"120\">value")));
    // The pane itself is left as it was.
    QCOMPARE(pane->text(), text);
    QVERIFY(!pane->hasSelection());
}

void TestCompareWindow::aPaneThatChangesBeforeTheComparisonIsTakenAgain()
{
    TextPane pane;
    pane.setText(rows(50));
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("reply.xml"));
    QVERIFY(writeFile(path, rows(60)));

    CompareWindow window(CompareSide::ofPane(QStringLiteral("Pane"), pane), CompareSide::ofFile(path));
    window.show();
    // The file is still being read: the rows that come now are compared too.
    pane.appendText(QStringView(rows(60).mid(rows(50).size())));
    QTRY_VERIFY(window.state().done() && window.view(0).length() == pane.length());
    QCOMPARE(window.view(0).text(), pane.text());
    QCOMPARE(window.summary(), QStringLiteral("Identical"));
}

void TestCompareWindow::anUnreadableFileIsSaid()
{
    TextPane pane;
    pane.setText(rows(5));
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("missing.xml"));
    CompareWindow window(CompareSide::ofPane(QStringLiteral("Pane"), pane), CompareSide::ofFile(path));
    QTRY_VERIFY(window.summary().startsWith(QStringLiteral("Cannot read ")));
    QVERIFY2(window.summary().contains(QDir::toNativeSeparators(path)), qPrintable(window.summary()));
    QVERIFY(!window.findChild<QPushButton *>(QStringLiteral("compareCancel"))->isEnabled());
    QVERIFY(!window.findChild<QPushButton *>(QStringLiteral("nextDifference"))->isEnabled());
}

void TestCompareWindow::cancelBeforeTheFileIsReadStopsIt()
{
    TextPane pane;
    pane.setText(rows(50));
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("reply.xml"));
    QVERIFY(writeFile(path, rows(50, {7})));

    CompareWindow window(CompareSide::ofPane(QStringLiteral("Pane"), pane), CompareSide::ofFile(path));
    auto *cancel = window.findChild<QPushButton *>(QStringLiteral("compareCancel"));
    QVERIFY(cancel->isEnabled());
    cancel->click();
    QCOMPARE(window.summary(), QStringLiteral("Cancelled"));
    QVERIFY(!cancel->isEnabled());
    // Whatever the reading had left to say is said by now, and nothing starts.
    QCoreApplication::processEvents();
    pane.appendText(QStringView(u"<More/>\n"));
    QCoreApplication::processEvents();
    QCOMPARE(window.summary(), QStringLiteral("Cancelled"));
    QCOMPARE(window.state().stage, TextComparison::Stage::Cancelled);
    QCOMPARE(window.view(1).length(), 0);
}

void TestCompareWindow::tooManyDifferencesStopAtTheBoundAndSaySo()
{
    // Every other row changed: more differences than the bound lets it find.
    const QString left = rows(400000);
    QString right = left;
    for (qsizetype at = right.indexOf(u'\n') + 1; at < right.size();) {
        right.replace(right.indexOf(QStringLiteral("value"), at), 5, QStringLiteral("other"));
        at = right.indexOf(u'\n', right.indexOf(u'\n', at) + 1) + 1;
        if (at == 0)
            break;
    }
    QElapsedTimer clock;
    clock.start();
    CompareWindow window(CompareSide::ofText(QStringLiteral("Reply 1"), snapshotOf(left)),
                         CompareSide::ofText(QStringLiteral("Reply 2"), snapshotOf(right)));
    const NameChanges changes(window.findChild<QLabel *>(QStringLiteral("compareSummary")));
    window.show();
    QTRY_VERIFY_WITH_TIMEOUT(window.state().done(), 60000);
    QVERIFY2(window.state().over, "the bound was not reached");
    QTRY_COMPARE(NameChanges::heard.value(NameChanges::heard.size() - 1), window.summary());
    QVERIFY2(window.summary().endsWith(QStringLiteral("1 of over 100,000 differences: the first 100,000 shown")),
             qPrintable(window.summary()));
    // Told as it went at most once a quarter of a second, besides the first answer and the end.
    QVERIFY2(
        NameChanges::heard.size() <= clock.elapsed() / 250 + 3,
        qPrintable(QStringLiteral("%1 announcements in %2 ms").arg(NameChanges::heard.size()).arg(clock.elapsed())));
}

QTEST_MAIN(TestCompareWindow)
#include "tst_compare_window.moc"
