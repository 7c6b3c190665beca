/*
 * Checks the contract that addToolAction gives a pane tool. The tool is an action added to a
 * TextPane and owned by a separate object; it shows as the last entry of the pane's standard
 * context menu when listed, and its shortcut runs it while the pane has focus. A window-wide
 * action on the same Ctrl+R key counts its own runs, so each test can tell which of the two
 * handled a key press. Disabling or deleting the tool hands the key back to the window.
 */
#include "TextPane.h"
#include "ToolAction.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QVBoxLayout>

// A tool made the way every tool in ui/panetools is made, and nothing else:
// the pane lists it and answers its keys without knowing it.
class TestToolActions : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void aToolIsListedLastAndChosenFromTheMenu_data();
    void aToolIsListedLastAndChosenFromTheMenu();
    void theFocusedPaneTakesAToolsKeyBeforeTheWindow_data();
    void theFocusedPaneTakesAToolsKeyBeforeTheWindow();
    void aDisabledToolLeavesItsKeyToTheWindow();
    void aDeletedToolLeavesTheMenu();

private:
    QAction *addTool(TextPane::ToolListing listing);
    QList<QAction *> menuEntries() const;
    // Where the focus is, as the tester presses it.
    static void pressToolKey() { QTest::keyClick(QApplication::focusWidget(), Qt::Key_R, Qt::ControlModifier); }

    std::unique_ptr<QWidget> m_window;
    TextPane *m_pane = nullptr;
    QLineEdit *m_elsewhere = nullptr;
    // Parent of the tool actions and of the menu entries menuEntries keeps; cleanup destroys it
    // before the window.
    std::unique_ptr<QObject> m_toolOwner;
    // Reset in init; each test compares how often the tool and the window action ran.
    int m_toolRuns = 0;
    int m_windowRuns = 0;
};

namespace {

// A single key for both the tool and the window action, so the focus tests can see which one takes
// it.
const QKeySequence kToolKey(Qt::CTRL | Qt::Key_R);

} // namespace

void TestToolActions::init()
{
    m_window = std::make_unique<QWidget>();
    auto *panel = new QVBoxLayout(m_window.get());
    m_pane = new TextPane(m_window.get());
    m_elsewhere = new QLineEdit(m_window.get());
    panel->addWidget(m_pane);
    panel->addWidget(m_elsewhere);
    // The window's own shortcut on the same key: the pane's tool must win
    // while the pane has the focus, and only then.
    auto *windowAction = new QAction(m_window.get());
    windowAction->setShortcut(kToolKey);
    connect(windowAction, &QAction::triggered, this, [this] { ++m_windowRuns; });
    m_window->addAction(windowAction);
    m_window->resize(500, 300);
    m_window->show();
    // Key clicks reach shortcuts only in the active window, so the test waits for activation.
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    m_toolOwner = std::make_unique<QObject>();
    m_toolRuns = m_windowRuns = 0;
}

void TestToolActions::cleanup()
{
    m_toolOwner.reset();
    m_window.reset();
}

QAction *TestToolActions::addTool(TextPane::ToolListing listing)
{
    // "show-replies" becomes the action's object name, which the menu checks look for.
    return addToolAction(*m_pane, *m_toolOwner, "show-replies", QStringLiteral("Replies"), {kToolKey}, listing,
                         [this] { ++m_toolRuns; });
}

QList<QAction *> TestToolActions::menuEntries() const
{
    // The caller owns the menu that createStandardContextMenu returns; the unique_ptr deletes it
    // along with any actions it parents.
    std::unique_ptr<QMenu> menu(m_pane->createStandardContextMenu());
    QList<QAction *> entries;
    // Separators are skipped so that the counts compare real entries only.
    for (QAction *action : menu->actions()) {
        if (!action->isSeparator())
            entries << action;
    }
    // The entries outlive the menu for the caller's look at them.
    for (QAction *action : entries)
        action->setParent(m_toolOwner.get());
    return entries;
}

void TestToolActions::aToolIsListedLastAndChosenFromTheMenu_data()
{
    QTest::addColumn<bool>("listed");
    QTest::newRow("listed in the menu") << true;
    QTest::newRow("a key only") << false;
}

void TestToolActions::aToolIsListedLastAndChosenFromTheMenu()
{
    QFETCH(bool, listed);
    // Counted before the tool is added, to measure the difference the tool makes.
    const qsizetype withoutTool = menuEntries().size();
    addTool(listed ? TextPane::ToolListing::InContextMenu : TextPane::ToolListing::KeyOnly);
    const QList<QAction *> entries = menuEntries();
    QCOMPARE(entries.size(), withoutTool + (listed ? 1 : 0));
    if (!listed) {
        for (QAction *entry : entries)
            QVERIFY(entry->objectName() != QStringLiteral("show-replies"));
        return;
    }
    QAction *entry = entries.last();
    QCOMPARE(entry->objectName(), QStringLiteral("show-replies"));
    // The label, a tab, and the shortcut in the platform's notation, which is the form QMenu shows
    // as a right-aligned shortcut.
    QCOMPARE(entry->text(), QStringLiteral("Replies\t") + kToolKey.toString(QKeySequence::NativeText));
    QVERIFY(entry->isEnabled());
    entry->trigger();
    QCOMPARE(m_toolRuns, 1);
}

void TestToolActions::theFocusedPaneTakesAToolsKeyBeforeTheWindow_data()
{
    // The same rows, so the key is tried both with and without the menu listing.
    aToolIsListedLastAndChosenFromTheMenu_data();
}

void TestToolActions::theFocusedPaneTakesAToolsKeyBeforeTheWindow()
{
    QFETCH(bool, listed);
    addTool(listed ? TextPane::ToolListing::InContextMenu : TextPane::ToolListing::KeyOnly);
    m_pane->setText(QStringLiteral("text"));
    m_pane->setFocus();
    QTRY_VERIFY(m_pane->hasFocus());
    pressToolKey();
    QCOMPARE(m_toolRuns, 1);
    QCOMPARE(m_windowRuns, 0);
    // The key neither typed into the pane nor reached the window.
    QCOMPARE(m_pane->text(), QStringLiteral("text")); // the key typed nothing
    // Elsewhere in the window the same key is the window's.
    m_elsewhere->setFocus();
    QTRY_VERIFY(m_elsewhere->hasFocus());
    pressToolKey();
    QCOMPARE(m_windowRuns, 1);
    QCOMPARE(m_toolRuns, 1);
}

void TestToolActions::aDisabledToolLeavesItsKeyToTheWindow()
{
    QAction *tool = addTool(TextPane::ToolListing::InContextMenu);
    tool->setEnabled(false);
    m_pane->setFocus();
    QTRY_VERIFY(m_pane->hasFocus());
    pressToolKey();
    QCOMPARE(m_toolRuns, 0);
    QCOMPARE(m_windowRuns, 1);
    // The disabled tool stays in the menu as the last entry, but disabled.
    QVERIFY(!menuEntries().last()->isEnabled());
}

void TestToolActions::aDeletedToolLeavesTheMenu()
{
    const qsizetype withoutTool = menuEntries().size();
    // Deleting the action must remove its menu entry and release its key.
    delete addTool(TextPane::ToolListing::InContextMenu);
    QCOMPARE(menuEntries().size(), withoutTool);
    m_pane->setFocus();
    QTRY_VERIFY(m_pane->hasFocus());
    pressToolKey();
    QCOMPARE(m_windowRuns, 1);
}

QTEST_MAIN(TestToolActions)
#include "tst_tool_actions.moc"
