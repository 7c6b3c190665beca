/*
 * Shows a reply's kept text in a window of its own: a read-only TextPane filled from a snapshot's
 * runs by a zero-interval timer, kSliceCharacters at a time, so the window stays responsive while
 * a large reply goes in. A selection asked for while filling is held and applied once the last run
 * is in, and open shows a viewer that is deleted when closed.
 */
#include "ReplyViewer.h"

#include "TextPane.h"

#include <QVBoxLayout>

namespace {

// Characters one slice puts into the view: a few milliseconds of work.
constexpr qsizetype kSliceCharacters = qsizetype(4) << 20;

} // namespace

ReplyViewer::ReplyViewer(const QString &title, const TextStore::Snapshot &text, QWidget *parent)
    : QWidget(parent, Qt::Window), m_view(new TextPane(this)), m_text(text), m_runs(text.runs())
{
    setObjectName(QStringLiteral("replyViewer"));
    setWindowTitle(title);
    m_view->setObjectName(QStringLiteral("replyViewerText"));
    // It shows a reply as it came; editing it would change no row anyway.
    m_view->setReadOnly(true);
    m_view->setAccessibleName(title);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->addWidget(m_view);
    // Capacity is raised to the reply's length so the whole text fits; a pane already larger keeps
    // its own capacity.
    m_view->setCapacity(std::max(m_view->capacity(), text.to() - text.from()));
    resize(720, 480);
    m_fill.setInterval(0);
    connect(&m_fill, &QTimer::timeout, this, &ReplyViewer::fillSlice);
    fillSlice();
}

void ReplyViewer::fillSlice()
{
    // The reply's text as it is stored: Latin-1 runs stay one byte a character.
    qsizetype room = kSliceCharacters;
    while (room > 0 && m_run < m_runs.size()) {
        const TextStore::Run &run = m_runs[m_run];
        // m_run and m_offset carry the position across slices: a run of 10,000,000 characters goes
        // in as 4,194,304, then 4,194,304, then 1,611,392 characters.
        const qsizetype take = std::min(room, run.length - m_offset);
        if (run.wide)
            m_view->appendText(QStringView(run.wide + m_offset, take));
        else
            m_view->appendText(QLatin1StringView(reinterpret_cast<const char *>(run.narrow) + m_offset, take));
        room -= take;
        m_offset += take;
        if (m_offset == run.length) {
            ++m_run;
            m_offset = 0;
        }
    }
    if (m_run < m_runs.size()) {
        m_fill.start();
        return;
    }
    m_fill.stop();
    // The snapshot and its runs are dropped once all of the reply is in the view.
    m_text = {};
    m_runs.clear();
    if (m_selectBegin >= 0)
        select(m_selectBegin, m_selectEnd);
}

ReplyViewer *ReplyViewer::open(const QString &title, const TextStore::Snapshot &text, qint64 begin, qint64 end,
                               QWidget *parent)
{
    auto *viewer = new ReplyViewer(title, text, parent);
    viewer->setAttribute(Qt::WA_DeleteOnClose);
    viewer->show();
    // If the constructor's first slice held the whole reply, this selects at once; otherwise the
    // range is kept until the fill ends.
    viewer->select(begin, end);
    viewer->activateWindow();
    viewer->m_view->setFocus();
    return viewer;
}

void ReplyViewer::select(qint64 begin, qint64 end)
{
    if (isFilling()) {
        m_selectBegin = begin;
        m_selectEnd = end;
        return;
    }
    m_selectBegin = m_selectEnd = -1;
    m_view->setSelection(qsizetype(end), qsizetype(begin));
    m_view->ensureVisible(qsizetype(begin));
}
