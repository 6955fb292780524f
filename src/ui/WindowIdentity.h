#pragma once

#include <QString>

class QWidget;

// What main gives the window before showing it: fonts, icon and title.
class WindowIdentity
{
public:
    static void initResources();         // the resources compiled into the window library
    static int registerFonts();          // number of fonts registered
    static QString windowTitle();        // "ZRK manager  1.1.0"
    static void apply(QWidget *window);  // icon and title
};
