/*
 * Drives the main window through WindowFixture and checks the tools under each page's text pane:
 * the Line, Clear and Clip buttons, the find bar, the context menu and saving. Most tests are
 * data-driven through addPaneRows, so each check runs once for the direct page's pane and once for
 * the library page's pane. Several tests also prove that the other page's pane is left alone. A
 * fresh fixture is built before every row and destroyed after it. Find bars and savers are looked
 * up as children of the panel that holds the pane, so the tests rely on that widget tree.
 */
#include "FindBar.h"
#include "PaneSaving.h"
#include "WindowFixture.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>

// Each row: the pane, its tools, and the other page's pane which must stay untouched.
static void addPaneRows()
{
    // Every column holds an object name that is resolved through the fixture. Each row pairs a
    // pane with the buttons on its own page.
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
    // Qt Test calls init before each data row, so no row sees panes, bars or dialogs left over
    // from an earlier one.
    void init() { f = std::make_unique<WindowFixture>(); }
    void cleanup() { f.reset(); }

    void lineAddsTwoLineBreaks_data() { addPaneRows(); }
    void lineAddsTwoLineBreaks();
    void clearEmptiesOnlyItsPane_data() { addPaneRows(); }
    void clearEmptiesOnlyItsPane();
    void clipCopiesTheWholePaneAndKeepsItSelected_data() { addPaneRows(); }
    void clipCopiesTheWholePaneAndKeepsItSelected();
    void eachPaneFindsOnItsOwn();
    void theMenuFindsAndSaves_data() { addPaneRows(); }
    void theMenuFindsAndSaves();
    void aFailedSaveShowsTheFileAndTheReason();
    void findAndSaveKeysWorkAnywhereOnThePage_data();
    void findAndSaveKeysWorkAnywhereOnThePage();

private:
    // The lookup searches the pane's panel rather than the pane itself, because the bar sits
    // beside the pane inside that panel.
    FindBar *findBar(const char *pane) const { return panel(pane)->findChild<FindBar *>(); }
    PaneSaving *saving(const char *pane) const { return panel(pane)->findChild<PaneSaving *>(); }
    // The panel the pane and its tools sit in.
    QWidget *panel(const char *pane) const
    {
        // Only "memData" maps to the direct panel. Any other name, including "Memo1", maps to the
        // library panel.
        return f->control<QWidget>(QByteArray(pane) == "memData" ? "pnlDirectBottom" : "pnlLibraryBottom");
    }

    // Owned here so that cleanup's reset tears the window down between rows.
    std::unique_ptr<WindowFixture> f;
};

void TestPaneTools::lineAddsTwoLineBreaks()
{
    QFETCH(QByteArray, pane);
    QFETCH(QByteArray, otherPane);
    QFETCH(QByteArray, line);

    // The other pane is seeded so that the final compare can show Line touched only its own pane.
    f->pane(otherPane)->setText(QStringLiteral("other"));
    f->click(line);
    // On an empty pane Line gives "\n\n". After "data" is appended, a second Line gives
    // "\n\ndata\n\n", so the breaks land after the appended text. QTRY_ polls in case the update
    // arrives through the event loop.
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
    // After Clear the pane is the empty string, while the seeded other pane keeps "other".
    QCOMPARE(f->pane(pane)->text(), QString());
    QCOMPARE(f->pane(otherPane)->text(), QStringLiteral("other"));
}

void TestPaneTools::clipCopiesTheWholePaneAndKeepsItSelected()
{
    QFETCH(QByteArray, pane);
    QFETCH(QByteArray, otherPane);
    QFETCH(QByteArray, clip);

    // The text mixes markup, indentation, a non-ASCII character, a blank line and 9000 characters
    // of filler. Any trimming, truncation or re-encoding on the way to the clipboard would break
    // the compare.
    const QString text = QStringLiteral("<A>\n  caf\u00e9\n</A>\n\n") + QString(9000, u'x');
    f->pane(pane)->appendText(text);
    f->pane(otherPane)->setText(QStringLiteral("other"));
    f->click(clip);
    QCOMPARE(QGuiApplication::clipboard()->text(), text);
    // Selection from 0 to length means Clip selected the whole pane and left that selection in
    // place.
    QCOMPARE(f->pane(pane)->selectionStart(), 0);
    QCOMPARE(f->pane(pane)->selectionEnd(), f->pane(pane)->length());
}

// Ctrl+F in either pane opens that pane's bar; each searches its own text and
// keeps its own pattern.
void TestPaneTools::eachPaneFindsOnItsOwn()
{
    f->pane("memData")->setText(QStringLiteral("direct <A> direct"));
    f->pane("Memo1")->setText(QStringLiteral("library <B> <B>"));
    // "<b>" must match "<B>", so the search ignores case and treats angle brackets literally.
    const std::pair<const char *, QString> searches[] = {{"memData", "direct"}, {"Memo1", "<b>"}};
    for (const auto &[name, pattern] : searches) {
        // The pane's page is shown first so the pane is visible and able to take focus.
        f->control<QTabWidget>("PageControl1")->setCurrentIndex(QByteArray(name) == "memData" ? 0 : 1);
        f->pane(name)->setFocus();
        QTest::keyClick(f->pane(name), Qt::Key_F, Qt::ControlModifier);
        QVERIFY(findBar(name)->isOpen());
        QTest::keyClicks(findBar(name)->findChild<QLineEdit *>(), pattern);
    }
    // "1 of 2" in both bars shows that each bar counts only its own pane's two matches and sits on
    // the first one.
    QTRY_COMPARE(findBar("memData")->resultText(), QStringLiteral("1 of 2"));
    QTRY_COMPARE(findBar("Memo1")->resultText(), QStringLiteral("1 of 2"));
    QCOMPARE(f->pane("memData")->selectedText(), QStringLiteral("direct"));
    QCOMPARE(f->pane("Memo1")->selectedText(), QStringLiteral("<B>"));
    QCOMPARE(findBar("memData")->findChild<QLineEdit *>()->text(), QStringLiteral("direct"));
    // The bar sits under its pane, inside the pane's own panel.
    QCOMPARE(findBar("memData")->parentWidget(), f->control<QWidget>("pnlDirectBottom"));
    QCOMPARE(findBar("Memo1")->parentWidget(), f->control<QWidget>("pnlLibraryBottom"));
    QVERIFY(findBar("memData")->geometry().top() >= f->pane("memData")->geometry().bottom());
}

void TestPaneTools::theMenuFindsAndSaves()
{
    QFETCH(QByteArray, pane);
    TextPane *textPane = f->pane(pane);
    textPane->setText(QStringLiteral("<Reply/>"));
    // The menu is held in a unique_ptr because createStandardContextMenu hands ownership to the
    // caller.
    std::unique_ptr<QMenu> menu(textPane->createStandardContextMenu());
    // Actions are found by object name, so the label checks below need only a prefix and tolerate
    // trailing text.
    QAction *find = menu->findChild<QAction *>(QStringLiteral("edit-find"));
    QAction *save = menu->findChild<QAction *>(QStringLiteral("document-save-as"));
    QVERIFY(find && save);
    QVERIFY(find->text().startsWith(QStringLiteral("Find\u2026")));
    QVERIFY(save->text().startsWith(QStringLiteral("Save As\u2026")));
    find->trigger();
    QVERIFY(findBar(pane)->isOpen());
    save->trigger();
    // The dialog may appear after this call returns, hence the polling. Rejecting it closes the
    // dialog without writing a file.
    QTRY_VERIFY(saving(pane)->dialog() && saving(pane)->dialog()->isVisible());
    saving(pane)->dialog()->reject();
}

void TestPaneTools::aFailedSaveShowsTheFileAndTheReason()
{
    f->pane("Memo1")->setText(QStringLiteral("<Reply/>"));
    // The folder does not exist, so the save fails and the operating system supplies the reason.
    const QString path = QDir::homePath() + QStringLiteral("/no such folder/reply.xml");
    saving("Memo1")->saveTo(path);
    // boxes holds the message boxes the fixture has captured. Exactly one is expected for a single
    // failed save.
    QTRY_COMPARE(f->boxes.size(), std::size_t(1));
    f->settleBoxes();
    QCOMPARE(f->boxes[0].kind, MessageBoxes::Kind::Error);
    QVERIFY2(f->boxes[0].text.contains(path), qPrintable(f->boxes[0].text));
    // The error must name both the path and the system's reason, not just report that saving
    // failed.
    QVERIFY2(f->boxes[0].text.contains(QStringLiteral("No such file or directory")), qPrintable(f->boxes[0].text));
    // A failed save leaves the pane's text unchanged.
    QCOMPARE(f->pane("Memo1")->text(), QStringLiteral("<Reply/>"));
}

void TestPaneTools::findAndSaveKeysWorkAnywhereOnThePage_data()
{
    QTest::addColumn<int>("page");
    // An empty name means no button is pressed, and focus is set directly on the focused widget.
    QTest::addColumn<QByteArray>("clicked"); // a button pressed first, or none
    QTest::addColumn<QByteArray>("focused"); // where the keys are pressed
    QTest::addColumn<QByteArray>("pane");
    QTest::addColumn<QByteArray>("otherPane");
    QTest::newRow("direct page, after Clear")
        << 0 << QByteArray("btnClear") << QByteArray("btnClear") << QByteArray("memData") << QByteArray("Memo1");
    QTest::newRow("direct page, after Connect")
        << 0 << QByteArray("btnConnect") << QByteArray("btnConnect") << QByteArray("memData") << QByteArray("Memo1");
    QTest::newRow("library page, after Clip") << 1 << QByteArray("btnDLLClipboard") << QByteArray("btnDLLClipboard")
                                              << QByteArray("Memo1") << QByteArray("memData");
    // This row has no click, so focus goes straight to cbDebug.
    QTest::newRow("library page, in the debug box")
        << 1 << QByteArray() << QByteArray("cbDebug") << QByteArray("Memo1") << QByteArray("memData");
    QTest::newRow("library page, in its pane")
        << 1 << QByteArray() << QByteArray("Memo1") << QByteArray("Memo1") << QByteArray("memData");
}

// Ctrl+F and Ctrl+S act on the pane of the page the focus is on, wherever on
// that page it is, and on that pane only.
void TestPaneTools::findAndSaveKeysWorkAnywhereOnThePage()
{
    QFETCH(int, page);
    QFETCH(QByteArray, clicked);
    QFETCH(QByteArray, focused);
    QFETCH(QByteArray, pane);
    QFETCH(QByteArray, otherPane);
    f->control<QTabWidget>("PageControl1")->setCurrentIndex(page);
    // Key events reach the focus widget only while the window is active.
    QVERIFY(QTest::qWaitForWindowActive(f->window.get()));
    f->pane(pane)->setText(QStringLiteral("<Reply/>"));
    if (!clicked.isEmpty())
        f->click(clicked);
    QWidget *target = f->control<QWidget>(focused);
    if (clicked.isEmpty())
        target->setFocus();
    // The check passes when focus is on the target or on any widget inside it, since a compound
    // widget may keep focus in a child.
    QVERIFY2(target->hasFocus() || target->isAncestorOf(QApplication::focusWidget()),
             qPrintable(QStringLiteral("the focus is on %1")
                            .arg(QApplication::focusWidget() ? QApplication::focusWidget()->objectName()
                                                             : QStringLiteral("nothing"))));

    // Keys go to whatever widget holds focus, just as a real key press would.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F, Qt::ControlModifier);
    QVERIFY2(findBar(pane)->isOpen(), "Ctrl+F did not open the page's find bar");
    QVERIFY(!findBar(otherPane)->isOpen());
    // Focus moves into the bar, so the next Ctrl+S is pressed from inside the find bar.
    QVERIFY(findBar(pane)->isAncestorOf(QApplication::focusWidget()));

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_S, Qt::ControlModifier);
    QTRY_VERIFY2(saving(pane)->dialog() && saving(pane)->dialog()->isVisible(), "Ctrl+S did not ask where to save");
    // The other page's saver never created a dialog.
    QVERIFY(!saving(otherPane)->dialog());
    saving(pane)->dialog()->reject();

    // Again from where the focus was, the find bar open: Ctrl+S still asks.
    QTRY_VERIFY(!saving(pane)->dialog());
    f->window->activateWindow(); // the offscreen platform does not give it back by itself
    QVERIFY(QTest::qWaitForWindowActive(f->window.get()));
    target->setFocus();
    QTRY_VERIFY(target->hasFocus() || target->isAncestorOf(QApplication::focusWidget()));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_S, Qt::ControlModifier);
    QTRY_VERIFY2(saving(pane)->dialog() && saving(pane)->dialog()->isVisible(), "Ctrl+S did not ask again");
    saving(pane)->dialog()->reject();
}

// QTEST_MAIN creates the application and runs the slots in order. The moc include is needed
// because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TestPaneTools)
#include "tst_pane_tools.moc"
