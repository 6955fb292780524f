#pragma once

#include "VirtualControllerConfig.h"

#include <QCommandLineParser>
#include <QString>
#include <QStringList>

// Command-line options for every setting and fault of the virtual controller,
// shared by zrk-virtual-controller and any program that runs it in-process.
class VirtualControllerOptions
{
public:
    // Adds the options (and --no-pacing) to parser.
    static void addTo(QCommandLineParser *parser);
    // Applies the options set on the command line to cfg. False, with a
    // message, when a value cannot be used.
    static bool apply(const QCommandLineParser &parser, VirtualControllerConfig *cfg,
                      QString *error);
    static bool pacing(const QCommandLineParser &parser);
    // Names of all options added by addTo().
    static QStringList names();
};
