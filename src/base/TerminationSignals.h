#pragma once

#include <functional>

class QObject;

// SIGTERM, SIGINT and SIGHUP delivered as an ordinary call on context's thread,
// with the signal's number, so that a program shuts down the usual way and
// nothing buffered is lost. SIGPIPE is ignored: a write to a closed pipe fails
// with an error the program reports instead of ending it silently.
namespace TerminationSignals {
// Returns false when the signal pipe could not be made (the default actions stay).
bool install(QObject *context, std::function<void(int signal)> onSignal);
} // namespace TerminationSignals
