#include "MessageBoxes.h"

#include "ApplicationTitle.h"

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
    QString title;
    QString text;
};

// A box runs a nested event loop, in which more errors can come (a socket that
// fails while the tester reads the first box). They wait their turn instead of
// piling boxes on top of each other.
std::deque<PendingBox> &queue()
{
    static std::deque<PendingBox> instance;
    return instance;
}
bool showing = false;

void show(PendingBox box)
{
    if (recorder()) {
        recorder()(box.kind, box.title, box.text);
        return;
    }
    queue().push_back(std::move(box));
    if (showing)
        return;
    showing = true;
    while (!queue().empty()) {
        PendingBox next = std::move(queue().front());
        queue().pop_front();
        QMessageBox messageBox(next.kind == Kind::Error ? QMessageBox::Critical : QMessageBox::Warning,
                               next.title, next.text, QMessageBox::Ok, next.parent);
        messageBox.setTextFormat(Qt::PlainText); // the text may come from the wire
        messageBox.exec();
    }
    showing = false;
}

} // namespace

void showError(QWidget *parent, const QString &text)
{
    show({Kind::Error, parent, QString::fromLatin1(kApplicationTitle), text});
}

void showWarning(QWidget *parent, const QString &title, const QString &text)
{
    show({Kind::Warning, parent, title, text});
}

void setRecorder(Recorder newRecorder)
{
    recorder() = std::move(newRecorder);
}

} // namespace MessageBoxes
