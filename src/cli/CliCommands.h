#pragma once

#include <QString>

// The commands zrkctl knows: their synopsis, help, arguments and the command
// options each allows besides the global ones.
namespace CliCommands {

struct Info
{
    const char *name;
    const char *synopsis;
    const char *help;
    int minArgs;
    int maxArgs; // -1: any number
    bool controller;
    const char *options; // comma-separated
};

// Null for an unknown name.
const Info *find(const QString &name);
// The table in the order help lists it; count entries.
const Info *all(int *count);

} // namespace CliCommands
