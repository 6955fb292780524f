#pragma once

#include <QWidget>

class QLabel;

// Page 0: what the tool does and how to connect a controller.
class WelcomePage : public QWidget
{
    Q_OBJECT

public:
    explicit WelcomePage(QWidget *parent = nullptr);
    void retranslate();

private:
    QLabel *m_text = nullptr;
};
