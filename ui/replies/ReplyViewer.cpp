#include "ReplyViewer.h"

#include "TextPane.h"

#include <QVBoxLayout>

ReplyViewer::ReplyViewer(const QString &title, const TextStore::Snapshot &text, QWidget *parent)
    : QWidget(parent, Qt::Window), m_view(new TextPane(this))
{
    setObjectName(QStringLiteral("replyViewer"));
    setWindowTitle(title);
    m_view->setObjectName(QStringLiteral("replyViewerText"));
    m_view->setAccessibleName(title);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->addWidget(m_view);
    // The reply's text as it is stored: Latin-1 runs stay one byte a character.
    m_view->setCapacity(std::max(m_view->capacity(), text.to() - text.from()));
    for (const TextStore::Run &run : text.runs()) {
        if (run.wide)
            m_view->appendText(QStringView(run.wide, run.length));
        else
            m_view->appendText(QLatin1StringView(reinterpret_cast<const char *>(run.narrow), run.length));
    }
    resize(720, 480);
}

ReplyViewer *ReplyViewer::open(const QString &title, const TextStore::Snapshot &text, qint64 begin, qint64 end,
                               QWidget *parent)
{
    auto *viewer = new ReplyViewer(title, text, parent);
    viewer->setAttribute(Qt::WA_DeleteOnClose);
    viewer->show();
    viewer->select(begin, end);
    viewer->activateWindow();
    viewer->m_view->setFocus();
    return viewer;
}

void ReplyViewer::select(qint64 begin, qint64 end)
{
    m_view->setSelection(qsizetype(end), qsizetype(begin));
    m_view->ensureVisible(qsizetype(begin));
}
