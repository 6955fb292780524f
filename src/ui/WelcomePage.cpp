/*
 * Builds the first page: the symbol image above a rich-text welcome message. retranslate() sets
 * the message; the constructor calls it once, and it can be called again after a language change.
 */
#include "WelcomePage.h"

#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

WelcomePage::WelcomePage(QWidget *parent) : QWidget(parent)
{
    auto *logo = new QLabel;
    // Twice the symbol's size: from its @2x rendering, at the screen's density.
    const qreal ratio = logo->devicePixelRatioF();
    // The symbol is scaled to 72 by 72 logical pixels times the screen ratio, e.g. 144 by 144
    // device pixels at ratio 2, and keeps its aspect ratio.
    QPixmap symbol =
        QPixmap(QStringLiteral(":/icons/icon/zrk_symbol_36@2x.png"))
            .scaled(QSize(72, 72) * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    // Tagging the pixmap with the ratio makes it lay out at 72 logical pixels instead of the
    // device-pixel size.
    symbol.setDevicePixelRatio(ratio);
    logo->setPixmap(symbol);
    m_text = new QLabel;
    m_text->setObjectName(QStringLiteral("labelWelcome"));
    m_text->setWordWrap(true);
    // Rich text, so the heading, bold and list tags of the message are rendered.
    m_text->setTextFormat(Qt::RichText);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(40, 40, 40, 40);
    layout->addWidget(logo, 0, Qt::AlignLeft);
    layout->addWidget(m_text);
    layout->addStretch(1);
    // Fills the text the first time.
    retranslate();
}

void WelcomePage::retranslate()
{
    m_text->setText(
        tr("<h2>Welcome to ZRK manager</h2>"
           "<p>Connect the controller to a serial port, directly or through the USB link "
           "adapter. The adapter is found and opened by itself; with other ports you are "
           "asked which one to use (click the port in the top bar to choose again).</p>"
           "<ul><li><b>ESC settings</b>: PWM input, motion, speed controller, logs</li>"
           "<li><b>Motor</b>: identify the motor and keep the motor library</li>"
           "<li><b>Control</b>: drive the motor and watch live telemetry</li>"
           "<li><b>Firmware</b>: update the controller's firmware</li></ul>"));
}
