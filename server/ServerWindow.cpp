#include "ServerWindow.h"

#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace {

constexpr int kShownLines = 1000;

} // namespace

ServerWindow::ServerWindow(QWidget *parent)
    : QWidget(parent), lines_(new QPlainTextEdit(this))
{
    setWindowTitle(QStringLiteral("QIRO sample server"));
    lines_->setReadOnly(true);
    lines_->setMaximumBlockCount(kShownLines);
    lines_->setLineWrapMode(QPlainTextEdit::NoWrap);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(lines_);
    resize(560, 320);

    showTimer_.setSingleShot(true);
    showTimer_.setInterval(100);
    connect(&showTimer_, &QTimer::timeout, this, &ServerWindow::showPendingLines);
}

void ServerWindow::addLine(const QString &line)
{
    pending_.append(line);
    if (pending_.size() > kShownLines)
        pending_.removeFirst();
    if (!showTimer_.isActive())
        showTimer_.start();
}

void ServerWindow::showPendingLines()
{
    lines_->appendPlainText(pending_.join(QLatin1Char('\n')));
    pending_.clear();
}
