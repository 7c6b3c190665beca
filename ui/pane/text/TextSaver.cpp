/*
 * Writes a text snapshot to a file as UTF-8 on a background thread, a piece at a time, and reports
 * back to the owner's thread as signals. save cancels any earlier write and waits for it, raises
 * the generation number, then posts write to the worker. write queues reports tagged with that
 * generation under m_lock and wakes the owner, where takeReports runs only the current
 * generation's reports. Each path through write ends with exactly one of saved, failed or
 * cancelled. m_cancel is shared by both threads; it is checked before each piece and passed into
 * the file write.
 */
#include "TextSaver.h"

#include "BackgroundThread.h"
#include "SaveTarget.h"
#include "TextUtf8.h"
#include "ThreadWakeUp.h"

#include <chrono>

namespace {

// What goes to the file at a time.
constexpr qsizetype kPieceCharacters = qsizetype(2) << 20;
constexpr auto kProgressInterval = std::chrono::milliseconds(100);

} // namespace

TextSaver::TextSaver(QObject *parent)
    : QObject(parent), m_wakeUp(new ThreadWakeUp(this)), m_worker(std::make_unique<BackgroundThread>("quillet-save"))
{
    connect(m_wakeUp, &ThreadWakeUp::woken, this, &TextSaver::takeReports);
}

void TextSaver::takeReports()
{
    std::deque<Report> reports;
    {
        const std::lock_guard guard(m_lock);
        // Swapping the queue out lets the reports run without holding m_lock, so the worker can
        // keep queuing while they emit.
        reports.swap(m_reports);
    }
    for (const Report &report : reports) {
        // A report from a save that a later save() replaced is dropped, so the window never hears
        // its progress or its result.
        if (report.generation == m_generation)
            report.tell();
    }
}

TextSaver::~TextSaver()
{
    // The flag is set first so a running write stops at its next piece rather than finishing;
    // queued tasks are dropped.
    m_cancel = true;
    m_worker->stop(BackgroundThread::Stop::DropQueued);
}

void TextSaver::save(TextStore::Snapshot text, const QString &path)
{
    cancel();
    // The previous write must have returned before m_cancel is cleared, or it could go on writing.
    m_worker->waitUntilIdle();
    m_cancel = false;
    m_saving = true;
    const quint64 generation = ++m_generation;
    m_worker->post([this, text = std::move(text), path, generation] { write(text, path, generation); });
}

void TextSaver::cancel()
{
    // Only sets the flag; the write sees it before its next piece or inside file.write, and then
    // reports cancelled.
    m_cancel = true;
}

void TextSaver::write(const TextStore::Snapshot &text, const QString &path, quint64 generation)
{
    // What the window hears, on its own thread, of this save only.
    auto tell = [this, generation](std::function<void()> report) {
        {
            const std::lock_guard guard(m_lock);
            m_reports.push_back({generation, std::move(report)});
        }
        m_wakeUp->wake();
    };
    // Every ending goes through here, so m_saving is cleared on the owner's thread just before the
    // final signal.
    auto end = [this, tell](auto &&signal) {
        tell([this, signal] {
            m_saving = false;
            signal();
        });
    };

    SaveTarget file(path);
    if (!file.open()) {
        const QString reason = file.errorString();
        end([this, path, reason] { emit failed(path, reason); });
        return;
    }
    const qsizetype total = text.to() - text.from();
    QByteArray piece;
    // A surrogate pair may be cut by the end of a run or a piece: its first
    // half waits for the second, so the pair becomes one UTF-8 character.
    char16_t highHalf = 0;
    auto lastProgress = std::chrono::steady_clock::now();
    // With 5,000,000 units, pieces start at 0, 2,097,152 and 4,194,304, and the third is the last.
    // An empty snapshot skips the loop and goes straight to commit.
    for (qsizetype at = text.from(); at < text.to(); at += kPieceCharacters) {
        if (!m_cancel) {
            piece.resize(0);
            TextUtf8::append(piece, text.runs(at, std::min(text.to(), at + kPieceCharacters)), highHalf);
            // Only the last piece flushes a high half that is still waiting.
            if (at + kPieceCharacters >= text.to())
                TextUtf8::finish(piece, highHalf);
            if (file.write(piece, m_cancel)) {
                if (std::chrono::steady_clock::now() - lastProgress >= kProgressInterval) {
                    lastProgress = std::chrono::steady_clock::now();
                    const qsizetype written = std::min(at + kPieceCharacters, text.to()) - text.from();
                    tell([this, written, total] { emit progress(written, total); });
                }
                continue;
            }
        }
        // A cancel and a failed write both end here; the error string is read before
        // cancelWriting.
        const QString reason = file.errorString();
        file.cancelWriting();
        if (m_cancel)
            end([this, path] { emit cancelled(path); });
        else
            end([this, path, reason] { emit failed(path, reason); });
        return;
    }
    if (!file.commit()) {
        const QString reason = file.errorString();
        end([this, path, reason] { emit failed(path, reason); });
        return;
    }
    end([this, path] { emit saved(path); });
}
