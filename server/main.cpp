#include "headless.h"
#include "serveroptions.h"
#include "u_frmServer.h"

#include <QApplication>

#include <memory>

int main(int argc, char *argv[])
{
    const bool headless = wantsHeadless(argc, argv);
    std::unique_ptr<QCoreApplication> app = headless ? std::make_unique<QCoreApplication>(argc, argv)
                                                     : std::make_unique<QApplication>(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ZelServer"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ZEL_SERVER_VERSION));
    const ServerOptions options = parseServerOptions(*app);
    if (headless)
        return runHeadless(options);

    TfrmMain window(options);
    window.show();
    if (options.start)
        window.Button1Click();
    if (options.probe)
        window.btnTestComClick();
    return QApplication::exec();
}
