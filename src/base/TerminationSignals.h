#pragma once

#include <functional>

class QObject;

// SIGTERM and SIGINT delivered as an ordinary call on context's thread, so that a
// program shuts down the usual way and nothing buffered is lost.
namespace TerminationSignals {
// Returns false when the signal pipe could not be made (the default action stays).
bool install(QObject *context, std::function<void()> onSignal);
} // namespace TerminationSignals
