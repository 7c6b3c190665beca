#include "EditHistory.h"
#include "TextStore.h"

#include <QTest>

// Undo and redo of edits larger than all the history may hold: the newest
// step is kept whole and comes back exactly; older steps give way to it.
// The bound is lowered here so the test runs in a moment; the benchmark
// deletes and restores 300 M characters under the real one.
class TestEditHistory : public QObject {
    Q_OBJECT

private slots:
    void theNewestStepIsKeptHoweverLarge_data();
    void theNewestStepIsKeptHoweverLarge();
};

namespace {

constexpr qsizetype kBound = 4096;

QString lines(qsizetype size)
{
    QString text;
    for (int n = 0; text.size() < size; ++n)
        text += QStringLiteral("<Line n=\"%1\">caf\u00e9</Line>\n").arg(n);
    return text;
}

// Makes `edit` in `store` as the pane does: the removed text taken as a
// snapshot of its chunks, then the store changed.
EditHistory::Edit made(TextStore &store, qsizetype position, qsizetype removed, const EditText &inserted)
{
    EditHistory::Edit edit{position, EditText(store.snapshot(position, position + removed)), inserted, position,
                           position + removed};
    store.remove(position, removed);
    if (const TextStore::Snapshot *text = inserted.snapshot())
        store.insert(position, *text, text->from(), inserted.size());
    else
        store.insert(position, inserted.string());
    return edit;
}

// Takes `step` back in `store`, or makes it again.
void undone(TextStore &store, const EditHistory::Edit &step)
{
    store.remove(step.position, step.inserted.size());
    store.insert(step.position, step.removed.toString());
}
void redone(TextStore &store, const EditHistory::Edit &step)
{
    store.remove(step.position, step.removed.size());
    store.insert(step.position, step.inserted.toString());
}

} // namespace

void TestEditHistory::theNewestStepIsKeptHoweverLarge_data()
{
    QTest::addColumn<qsizetype>("removed"); // from the middle of the text
    QTest::addColumn<QString>("inserted");
    QTest::newRow("a delete of many times the bound") << 40 * kBound << QString();
    QTest::newRow("the whole text replaced by a word") << qsizetype(-1) << QStringLiteral("word");
    QTest::newRow("a paste of many times the bound") << qsizetype(0) << lines(10 * kBound);
}

void TestEditHistory::theNewestStepIsKeptHoweverLarge()
{
    QFETCH(qsizetype, removed);
    QFETCH(QString, inserted);
    const QString original = lines(100 * kBound);
    TextStore store;
    store.append(original);
    EditHistory history(kBound);

    // A small step before it gives way to it.
    history.record(made(store, 0, 0, EditText(QStringLiteral("x"))), EditHistory::Kind::Typing);
    history.record(made(store, 0, 1, EditText()), EditHistory::Kind::Other);
    const QString before = store.text();
    QCOMPARE(before, original);
    const qsizetype position = removed < 0 ? 0 : kBound;
    const qsizetype length = removed < 0 ? store.size() : removed;
    history.record(made(store, position, length, EditText(inserted)), EditHistory::Kind::Other);
    const QString after = store.text();
    QVERIFY(after != before);

    QVERIFY(history.canUndo());
    const EditHistory::Edit *step = history.undo();
    QVERIFY(step);
    undone(store, *step);
    QVERIFY2(store.text() == before, "the large step comes back exactly");
    QVERIFY(!history.canUndo()); // the steps before it went, as the bound says
    step = history.redo();
    QVERIFY(step);
    redone(store, *step);
    QVERIFY(store.text() == after);

    // A later edit pushes it out in turn: older steps go first.
    history.record(made(store, 0, 0, EditText(QStringLiteral("y"))), EditHistory::Kind::Typing);
    QVERIFY(history.undo());
    QVERIFY(!history.canUndo());
}

QTEST_GUILESS_MAIN(TestEditHistory)
#include "tst_edit_history.moc"
