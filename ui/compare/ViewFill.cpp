#include "ViewFill.h"

#include "TextPane.h"

#include <QElapsedTimer>

namespace {

constexpr qsizetype kPiece = qsizetype(1) << 20;
// A slice ends after the piece that took it past this, well within a frame.
constexpr qint64 kSliceNs = 6'000'000;

bool isHighSurrogate(char16_t unit)
{
    return unit >= 0xd800 && unit < 0xdc00;
}

} // namespace

ViewFill::ViewFill(TextPane &view, QObject *parent) : QObject(parent), m_view(view)
{
    m_timer.setInterval(0);
    connect(&m_timer, &QTimer::timeout, this, &ViewFill::nextSlice);
}

void ViewFill::start(const TextStore::Snapshot &text)
{
    m_text = text;
    m_runs = m_text.runs();
    m_run = 0;
    m_offset = 0;
    m_placed = false;
    m_view.setText(QString());
    m_timer.start();
    nextSlice();
}

void ViewFill::nextSlice()
{
    QElapsedTimer slice;
    slice.start();
    while (m_run < m_runs.size() && slice.nsecsElapsed() < kSliceNs) {
        const TextStore::Run &run = m_runs[m_run];
        qsizetype take = std::min(kPiece, run.length - m_offset);
        if (run.wide) {
            // A surrogate pair goes in whole.
            if (m_offset + take < run.length && isHighSurrogate(run.wide[m_offset + take - 1]))
                ++take;
            m_view.appendText(QStringView(run.wide + m_offset, take));
        } else {
            m_view.appendText(QLatin1StringView(reinterpret_cast<const char *>(run.narrow) + m_offset, take));
        }
        m_offset += take;
        if (m_offset == run.length) {
            ++m_run;
            m_offset = 0;
        }
    }
    if (!m_placed && m_view.length() > 0) {
        // An empty view follows its end; the text is read from its start.
        m_view.setCaretPosition(0);
        m_placed = true;
    }
    if (m_run >= m_runs.size()) {
        m_timer.stop();
        m_runs.clear();
        m_text = TextStore::Snapshot();
    }
    emit grew(m_view.length());
}
