#include "app/ApplicationTitle.h"
#include "ui/uMainTester.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(kApplicationTitle));

    TForm1 Form1;
    Form1.show();
    return QApplication::exec();
}
