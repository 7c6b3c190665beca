#include "ApplicationTitle.h"
#include "DisplayRequirement.h"
#include "MessageBoxes.h"
#include "QiroLibrary.h"
#include "SampleDocuments.h"
#include "uMainTester.h"

#include <QApplication>

#include <cstdio>

namespace {

// Without its client library the program cannot work: say why and do not start.
int refuseToStart(const QString &error)
{
    std::fputs(qPrintable(error + QLatin1Char('\n')), stderr);
    const QString platform = QGuiApplication::platformName();
    if (platform != QLatin1String("offscreen") && platform != QLatin1String("minimal")) {
        MessageBoxes::showError(nullptr, error);
        // A box opens from the event loop, which runs here until it is answered.
        while (MessageBoxes::isPending())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return 1;
}

} // namespace

int main(int argc, char *argv[])
{
    provideSampleDocuments();
    if (const QString problem = displayProblem(argc, argv); !problem.isEmpty()) {
        std::fputs(qPrintable(problem + QLatin1Char('\n')), stderr);
        return 1;
    }

    QApplication application(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(kApplicationTitle));

    QString error;
    const std::unique_ptr<QiroLibrary> library = QiroLibrary::load(QApplication::applicationDirPath(), error);
    if (!library)
        return refuseToStart(error);

    TForm1 Form1(*library);
    Form1.show();
    return QApplication::exec();
}
