/*
 * Checks a pane's Save As path end to end on a real window. Each init builds a window holding one
 * TextPane with the tools addPaneTools adds. Each test then drives the PaneSaving object that
 * addPaneTools returns, through saveTo, cancel or the Ctrl+S dialog. Results are read back from
 * the saved and failed signals, the bytes on disk, the folder's listing and the pane's own text,
 * selection and undo state. Every test gets a fresh temporary folder and window, and cleanup drops
 * the window before the folder.
 */
#include "PaneSaving.h"
#include "PaneTools.h"
#include "TextPane.h"

#include <QAccessible>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLocale>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <unistd.h>

// Save As for a pane: the file is the pane's text as UTF-8, whole or not at
// all, and the pane is as it was.
class TestPaneSaving : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void theFileIsTheTextAsUtf8_data();
    void theFileIsTheTextAsUtf8();
    void aFailedSaveLeavesNothingAndSaysWhy_data();
    void aFailedSaveLeavesNothingAndSaysWhy();
    void aCancelledSaveLeavesNothing();
    void theDialogStartsAtHomeWithAReplysName();
    void aSaveSaysWhereItWentAndHowMuch_data();
    void aSaveSaysWhereItWentAndHowMuch();

private:
    // The folder's entries, the hidden ones (a temporary file) too.
    QStringList entries(const QString &folder) const
    {
        // System and Hidden let a leftover temporary or dot file show up, so comparing listings
        // catches a save that left debris; NoDotAndDotDot keeps "." and ".." out, so an empty
        // folder gives an empty list.
        return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

    // Recreated for each test function and each data row, since Qt calls init and cleanup around
    // every one of them.
    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<QWidget> m_window;
    // The pane is a child of m_window and goes with it; the test deletes neither raw pointer
    // itself.
    TextPane *m_pane = nullptr;
    PaneSaving *m_saving = nullptr;
};

void TestPaneSaving::init()
{
    m_folder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_folder->isValid());
    m_window = std::make_unique<QWidget>();
    auto *panel = new QVBoxLayout(m_window.get());
    m_pane = new TextPane(m_window.get());
    panel->addWidget(m_pane);
    m_saving = addPaneTools(*m_pane, *panel).saving;
    m_window->show();
}

void TestPaneSaving::cleanup()
{
    // The window and its child widgets go first, so the folder is removed only after the pane that
    // saved into it.
    m_window.reset();
    m_folder.reset();
}

void TestPaneSaving::theFileIsTheTextAsUtf8_data()
{
    QTest::addColumn<QStringList>("pieces");
    QTest::newRow("empty") << QStringList{};
    QTest::newRow("ASCII lines") << QStringList{"<Reply>\n  <Item/>\n</Reply>\n"};
    // The explicit length keeps the embedded NUL; without it the string would end after "a". With
    // é, the euro sign, the surrogate-pair emoji and U+2028, the row covers two-, three- and
    // four-byte UTF-8.
    QTest::newRow("Latin-1 then wider characters")
        << QStringList{"caf\u00e9 ", "\u20ac \U0001F600 \u2028", QString::fromUtf16(u"a\0b", 3)};
    // 3 Mi of 'x' at one byte each, 1 Mi of é at two and 2 Mi of U+4E2D at three give 3 + 2 + 6 =
    // 11 MiB of UTF-8, large enough to be written in many chunks.
    QTest::newRow("many chunks") << QStringList{QString(3 << 20, u'x'), QString(1 << 20, u'\u00e9'),
                                                QString(2 << 20, u'\u4e2d')};
}

void TestPaneSaving::theFileIsTheTextAsUtf8()
{
    QFETCH(QStringList, pieces);
    for (const QString &piece : pieces)
        m_pane->appendText(piece);
    // Typing and then selecting 1 to 3 give the pane an undo step and a selection that the save
    // must leave exactly as they are.
    m_pane->insertText(QStringLiteral("typed"));
    m_pane->setSelection(1, 3);
    const QString text = m_pane->text();
    const QString path = m_folder->filePath(QStringLiteral("reply.xml"));

    QSignalSpy saved(m_saving, &PaneSaving::saved);
    m_saving->saveTo(path);
    // wait returns false if saved was emitted before it started, so the size check accepts a save
    // that finished inside saveTo.
    QVERIFY(saved.wait(30000) || saved.size() == 1);
    QCOMPARE(saved.first().first().toString(), path);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The bytes must equal the text encoded as UTF-8 with nothing added or changed, so there is no
    // byte order mark and no line-ending conversion.
    QVERIFY(file.readAll() == text.toUtf8());
    // Only reply.xml may remain; a temporary or partial file beside it would show up here.
    QCOMPARE(entries(m_folder->path()), QStringList{QStringLiteral("reply.xml")});
    // The pane is untouched: its text, its selection, its undo step.
    QCOMPARE(m_pane->text(), text);
    QCOMPARE(qMakePair(m_pane->selectionStart(), m_pane->selectionEnd()), qMakePair(qsizetype(1), qsizetype(3)));
    m_pane->undo();
    // Undo takes back only the five characters of "typed" at the start, so the save must have
    // added no undo step of its own.
    QCOMPARE(m_pane->text(), text.mid(5)); // typed at the caret, at the start
}

void TestPaneSaving::aFailedSaveLeavesNothingAndSaysWhy_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("readOnlyFolder");
    // Each row names a target that cannot be written: a missing parent folder, a path that is
    // already a folder (made by the test), and a folder with read and execute but no write
    // permission.
    QTest::newRow("a folder that is not there") << QStringLiteral("missing/reply.xml") << false;
    QTest::newRow("a folder of that name") << QStringLiteral("taken") << false;
    QTest::newRow("a folder without write permission") << QStringLiteral("locked/reply.xml") << true;
}

void TestPaneSaving::aFailedSaveLeavesNothingAndSaysWhy()
{
    QFETCH(QString, name);
    QFETCH(bool, readOnlyFolder);
    QVERIFY(QDir(m_folder->path()).mkdir(QStringLiteral("taken")));
    if (readOnlyFolder) {
        // Root ignores file permissions, so the locked row could not fail there.
        if (::geteuid() == 0)
            QSKIP("permissions do not stop root");
        QVERIFY(QDir(m_folder->path()).mkdir(QStringLiteral("locked")));
        QFile::setPermissions(m_folder->filePath(QStringLiteral("locked")), QFile::ReadOwner | QFile::ExeOwner);
    }
    m_pane->appendText(QStringLiteral("<Reply/>"));
    // The snapshot is taken after the folders are made, so only what the save adds or removes
    // shows in the comparison below.
    const QStringList before = entries(m_folder->path());

    QSignalSpy failed(m_saving, &PaneSaving::failed);
    m_saving->saveTo(m_folder->filePath(name));
    QVERIFY(failed.wait(30000) || failed.size() == 1);
    QCOMPARE(failed.first().at(0).toString(), m_folder->filePath(name));
    // The second argument is the reason; only its presence is checked, not its wording.
    QVERIFY(!failed.first().at(1).toString().isEmpty());
    QCOMPARE(entries(m_folder->path()), before);
    // A save onto the taken name must neither replace nor remove the folder.
    QVERIFY(QFileInfo(m_folder->filePath(QStringLiteral("taken"))).isDir());
    if (readOnlyFolder)
        QVERIFY(entries(m_folder->filePath(QStringLiteral("locked"))).isEmpty());
    QCOMPARE(m_pane->text(), QStringLiteral("<Reply/>"));
}

void TestPaneSaving::aCancelledSaveLeavesNothing()
{
    // 48 Mi of é are 96 MiB of UTF-8, large enough that the save is still running when cancel is
    // called right after saveTo.
    m_pane->appendText(QString(48 << 20, u'\u00e9'));
    QSignalSpy saved(m_saving, &PaneSaving::saved);
    m_saving->saveTo(m_folder->filePath(QStringLiteral("reply.xml")));
    // saveTo returns while the save is still under way, which is what makes cancelling it
    // possible.
    QVERIFY(m_saving->isSaving());
    m_saving->cancel();
    QTRY_VERIFY_WITH_TIMEOUT(!m_saving->isSaving(), 30000);
    QCOMPARE(saved.size(), 0);
    // Neither reply.xml nor a partial or temporary file survives the cancel.
    QCOMPARE(entries(m_folder->path()), QStringList());
}

void TestPaneSaving::theDialogStartsAtHomeWithAReplysName()
{
    // The dialog is expected to open in the home folder, so HOME is pointed at the test's folder.
    qputenv("HOME", m_folder->path().toLocal8Bit());
    m_pane->appendText(QStringLiteral("<Reply/>\n"));
    m_pane->setFocus();
    // Ctrl+S on the focused pane opens the save dialog, and dialog() hands it back for inspection.
    QTest::keyClick(m_pane, Qt::Key_S, Qt::ControlModifier);
    QFileDialog *dialog = m_saving->dialog();
    QVERIFY(dialog);
    QTRY_VERIFY(dialog->isVisible());
    QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptSave);
    QCOMPARE(QDir(dialog->directory()).canonicalPath(), QDir(m_folder->path()).canonicalPath());
    // The proposed file is reply.xml in that folder.
    QCOMPARE(dialog->selectedFiles().value(0), m_folder->filePath(QStringLiteral("reply.xml")));

    QSignalSpy saved(m_saving, &PaneSaving::saved);
    // The call goes through QDialog's public accept, which is virtual and so reaches the file
    // dialog's own accept.
    static_cast<QDialog *>(dialog)->accept(); // as its Save button does
    QVERIFY(saved.wait(30000) || saved.size() == 1);
    QFile file(m_folder->filePath(QStringLiteral("reply.xml")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("<Reply/>\n"));
}

void TestPaneSaving::aSaveSaysWhereItWentAndHowMuch_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("size"); // as the notice says it
    QTest::newRow("a short reply") << QStringLiteral("<Reply/>\n") << QStringLiteral("9 bytes");
    // 1024 é are 2048 bytes of UTF-8, exactly 2 KiB, and 3 Mi of 'x' are 3 MiB, so the size counts
    // saved bytes, not characters.
    QTest::newRow("two bytes a character") << QString(1024, u'\u00e9') << QStringLiteral("2.00 KiB");
    QTest::newRow("megabytes") << QString(3 << 20, u'x') << QStringLiteral("3.00 MiB");
}

// A save that went well says so under the pane, briefly and with nothing to
// dismiss, and a screen reader gets it as a notification.
void TestPaneSaving::aSaveSaysWhereItWentAndHowMuch()
{
    QFETCH(QString, text);
    QFETCH(QString, size);
    QLocale::setDefault(QLocale::c()); // the sizes as the rows write them
    // Found by object name among the window's children; the notice must exist before any save and
    // stay hidden until one succeeds.
    auto *notice = m_window->findChild<QLabel *>(QStringLiteral("saveNotice"));
    QVERIFY(notice);
    QVERIFY(!notice->isVisible());
    m_pane->appendText(text);
    const QString path = m_folder->filePath(QStringLiteral("reply.xml"));
    QSignalSpy saved(m_saving, &PaneSaving::saved);
    m_saving->saveTo(path);
    QVERIFY(saved.wait(30000) || saved.size() == 1);
    QVERIFY(notice->isVisible());
    const QString said = QStringLiteral("Saved %1 to %2").arg(size, path);
    QCOMPARE(notice->text(), said);
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(notice);
    QVERIFY(accessible);
    QCOMPARE(accessible->role(), QAccessible::Notification);
    QCOMPARE(accessible->text(QAccessible::Name), said);
    // Under the pane, not over its text.
    QVERIFY(notice->geometry().top() >= m_pane->geometry().bottom());

    // The next save asked for takes it away, and so does emptying the pane.
    m_pane->setFocus();
    // The shortcut alone must hide the notice, before the dialog it opens is dealt with.
    QTest::keyClick(m_pane, Qt::Key_S, Qt::ControlModifier);
    QVERIFY(!notice->isVisible());
    QTRY_VERIFY(m_saving->dialog());
    // Rejecting the dialog saves nothing, so the spy stays at one until the direct saveTo below.
    m_saving->dialog()->reject();
    m_saving->saveTo(path);
    // The spy has counted both saves, so the second one makes two.
    QVERIFY(saved.wait(30000) || saved.size() == 2);
    QVERIFY(notice->isVisible());
    m_pane->setText(QString());
    QVERIFY(!notice->isVisible());
}

// QTEST_MAIN creates the QApplication that the widgets need.
QTEST_MAIN(TestPaneSaving)
#include "tst_pane_saving.moc"
