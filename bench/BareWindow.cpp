// The start-up benchmark's baseline: the main window's form with the same
// controls (text panes included) and nothing behind them: no client library, no
// socket, no handlers.

#include "ui_uMainTester.h"

#include <QApplication>
#include <QMainWindow>

namespace {

class BareWindow : public QMainWindow {
public:
    BareWindow() { m_ui.setupUi(this); }

private:
    Ui::TForm1 m_ui;
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    BareWindow window;
    window.show();
    return QApplication::exec();
}
