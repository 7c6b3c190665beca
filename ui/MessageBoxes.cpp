#include "MessageBoxes.h"

#include "ApplicationTitle.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPointer>

#include <deque>

namespace MessageBoxes {
namespace {

Recorder &recorder()
{
    static Recorder instance;
    return instance;
}

struct PendingBox {
    Kind kind;
    QPointer<QWidget> parent;
    bool hadParent;
    QString title;
    QString text;
};

// Boxes asked for and not yet shown. Errors that come while one box is open (a
// socket that fails while the tester reads the first box) wait their turn
// instead of piling boxes on top of each other.
std::deque<PendingBox> &queue()
{
    static std::deque<PendingBox> instance;
    return instance;
}
bool scheduled = false;
bool showing = false;

void showQueued()
{
    scheduled = false;
    if (showing)
        return; // the box open now shows the rest when it is answered
    showing = true;
    while (!queue().empty()) {
        PendingBox next = std::move(queue().front());
        queue().pop_front();
        // A box for a window that has gone has nobody to tell.
        if (next.hadParent && !next.parent)
            continue;
        if (recorder()) {
            recorder()(next.kind, next.title, next.text);
            continue;
        }
        QMessageBox messageBox(next.kind == Kind::Error ? QMessageBox::Critical : QMessageBox::Warning, next.title,
                               next.text, QMessageBox::Ok, next.parent);
        messageBox.setTextFormat(Qt::PlainText); // the text may come from the wire
        messageBox.exec();
    }
    showing = false;
}

void show(PendingBox box)
{
    queue().push_back(std::move(box));
    if (scheduled || showing)
        return;
    scheduled = true;
    QMetaObject::invokeMethod(QCoreApplication::instance(), &showQueued, Qt::QueuedConnection);
}

} // namespace

void showError(QWidget *parent, const QString &text)
{
    show({Kind::Error, parent, parent != nullptr, QString::fromLatin1(kApplicationTitle), text});
}

void showWarning(QWidget *parent, const QString &title, const QString &text)
{
    show({Kind::Warning, parent, parent != nullptr, title, text});
}

bool isPending()
{
    return showing || !queue().empty();
}

void setRecorder(Recorder newRecorder)
{
    recorder() = std::move(newRecorder);
}

} // namespace MessageBoxes
