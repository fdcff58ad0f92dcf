/*
 * Owns the generated form and lends out its browser, valid while the widget lives.
 */
#include "settings/LogForm.h"

#include "ui_LogForm.h"

LogForm::LogForm(QWidget* ip_parent) : QWidget(ip_parent), mp_ui(new Ui::LogForm)
{
    mp_ui->setupUi(this);
}

LogForm::~LogForm()
{
    delete mp_ui;
}

QTextBrowser* LogForm::TextBrowser() const
{
    return mp_ui->textBrowser;
}
