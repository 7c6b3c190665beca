// The server's small window: the requests in and the replies out, newest last.
#pragma once

#include <QStringList>
#include <QTimer>
#include <QWidget>

class QPlainTextEdit;

class ServerWindow : public QWidget {
    Q_OBJECT

public:
    explicit ServerWindow(QWidget *parent = nullptr);

public slots:
    void addLine(const QString &line);

private:
    void showPendingLines();

    QPlainTextEdit *m_lines;
    // Lines wait here and are shown a few times a second, so a flood of
    // requests does not keep the window busy with one repaint per line.
    QStringList m_pending;
    QTimer m_showTimer;
};
