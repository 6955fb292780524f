#include "FuzzCheck.h"

#include <QString>

namespace {

void dropMessage(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    // Fatal messages still end the run, with their text.
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "%s\n", qPrintable(message));
        std::abort();
    }
}

} // namespace

void FuzzSupport::quietQtMessages()
{
    qInstallMessageHandler(dropMessage);
}
