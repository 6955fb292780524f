/*
 * Static helpers that prepare the main window: registering the compiled-in resources once, loading
 * the bundled fonts from them, and setting the icon and the title. The title carries the build's
 * version string.
 */
#include "WindowIdentity.h"

#include <QFontDatabase>
#include <QIcon>
#include <QLibraryInfo>
#include <QWidget>

// Q_INIT_RESOURCE is used from a plain file-scope function, since the macro cannot be used inside
// a namespace.
static void initZrkUiResources()
{
    Q_INIT_RESOURCE(zrk_ui);
    Q_INIT_RESOURCE(zrk_icons);
    Q_INIT_RESOURCE(zrk_fonts);
}

void WindowIdentity::initResources()
{
    // A function-local static is initialised exactly once, even across threads, so repeated calls
    // never register the resources twice.
    static const bool done = (initZrkUiResources(), true);
    Q_UNUSED(done)
}

int WindowIdentity::registerFonts()
{
    // The font paths point into the resources, so those must be registered first.
    initResources();
    static const char *const fonts[] = {
        ":fonts/fonts/Ubuntu-Medium.ttf",     ":fonts/fonts/Ubuntu-MediumItalic.ttf",
        ":fonts/fonts/Ubuntu-Bold.ttf",       ":fonts/fonts/Ubuntu-BoldItalic.ttf",
        ":fonts/fonts/Ubuntu-Italic.ttf",     ":fonts/fonts/Ubuntu-Light.ttf",
        ":fonts/fonts/Ubuntu-LightItalic.ttf", ":fonts/fonts/Ubuntu-Regular.ttf",
    };
    int registered = 0;
    for (const char *font : fonts) {
        // addApplicationFont returns -1 on failure; only the successes are counted.
        if (QFontDatabase::addApplicationFont(QString::fromLatin1(font)) >= 0)
            ++registered;
    }
    return registered;
}

QString WindowIdentity::windowTitle()
{
    const QString title = QStringLiteral("ZRK manager  ") + QStringLiteral(ZRK_VERSION_STRING);
    // True when the Qt library itself is a debug build; the title is then wrapped as "Internal
    // (...)".
    if (QLibraryInfo::isDebugBuild())
        return QStringLiteral("Internal (") + title + QStringLiteral(")");
    return title;
}

void WindowIdentity::apply(QWidget *window)
{
    window->setWindowIcon(QIcon(QStringLiteral(":/icons/icon/zrk_symbol_36.png")));
    window->setWindowTitle(windowTitle());
}
