#include "ViewFill.h"

#include "TextPane.h"

#include <QElapsedTimer>

#include <algorithm>

namespace {

// A piece costs the view about a millisecond; a slice ends after the piece
// that took it past its time, well within a frame.
constexpr qsizetype kPiece = qsizetype(128) << 10;
constexpr qint64 kSliceNs = 3'000'000;

bool isHighSurrogate(char16_t unit)
{
    return unit >= 0xd800 && unit < 0xdc00;
}

} // namespace

ViewFill::ViewFill(QObject *parent) : QObject(parent)
{
    m_timer.setInterval(0);
    connect(&m_timer, &QTimer::timeout, this, &ViewFill::nextSlice);
}

void ViewFill::start(TextPane &view, const TextStore::Snapshot &text)
{
    std::erase_if(m_jobs, [&](const Job &job) { return job.view == &view; });
    Job job{&view, text, text.runs()};
    view.setText(QString());
    m_jobs.push_back(std::move(job));
    m_timer.start();
}

void ViewFill::stop()
{
    m_timer.stop();
    m_jobs.clear();
}

bool ViewFill::putPiece(Job &job)
{
    if (job.done())
        return false;
    const TextStore::Run &run = job.runs[job.run];
    qsizetype take = std::min(kPiece, run.length - job.offset);
    if (run.wide) {
        // A surrogate pair goes in whole.
        if (job.offset + take < run.length && isHighSurrogate(run.wide[job.offset + take - 1]))
            ++take;
        job.view->appendText(QStringView(run.wide + job.offset, take));
    } else {
        job.view->appendText(QLatin1StringView(reinterpret_cast<const char *>(run.narrow) + job.offset, take));
    }
    job.offset += take;
    if (job.offset == run.length) {
        ++job.run;
        job.offset = 0;
    }
    if (!job.placed && job.view->length() > 0) {
        // An empty view follows its end; the text is read from its start.
        job.view->setCaretPosition(0);
        job.placed = true;
    }
    return true;
}

void ViewFill::nextSlice()
{
    QElapsedTimer slice;
    slice.start();
    std::vector<TextPane *> grown;
    for (bool any = true; any && slice.nsecsElapsed() < kSliceNs;) {
        any = false;
        for (Job &job : m_jobs) {
            if (putPiece(job)) {
                any = true;
                if (std::find(grown.begin(), grown.end(), job.view) == grown.end())
                    grown.push_back(job.view);
            }
        }
    }
    // A view filled lets go of its snapshot.
    std::erase_if(m_jobs, [](const Job &job) { return job.done(); });
    if (m_jobs.empty())
        m_timer.stop();
    for (TextPane *view : grown)
        emit grew(view);
}
