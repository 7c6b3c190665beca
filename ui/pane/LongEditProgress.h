#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

class QFrame;
class QProgressBar;
class QAbstractScrollArea;
class TextDocument;

// How far a long edit of a pane has come, once it takes longer than half a
// second: a strip along the pane's bottom edge with a bar and a button that
// takes the edit back. Nothing waits for it; the window goes on meanwhile.
class LongEditProgress : public QObject {
    Q_OBJECT

public:
    // The strip is a child of `pane`; its button takes back `document`'s edit.
    LongEditProgress(QAbstractScrollArea *pane, TextDocument &document);
    ~LongEditProgress() override;

    void start(qsizetype total);
    void advance(qsizetype done);
    void finish();
    bool isShown() const;
    // The pane changed size: the strip follows its bottom edge.
    void place();

private:
    void show();

    QAbstractScrollArea *m_pane;
    QFrame *m_strip; // a child of the pane
    QProgressBar *m_bar = nullptr;
    QTimer m_showTimer;
    QElapsedTimer m_sinceUpdate;
    qsizetype m_total = 1;
    qsizetype m_done = 0;
};
