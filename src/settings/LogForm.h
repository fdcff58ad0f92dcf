// A bare log view: one read-only text browser filling the widget, for a window that wants to show lines
// of the log on its own. It only builds its form; it never writes lines itself nor registers as a sink.
#pragma once

#include <QWidget>

class QTextBrowser;

namespace Ui
{
class LogForm;
}

class LogForm : public QWidget
{
    Q_OBJECT

public:
    explicit LogForm(QWidget* ip_parent = nullptr);
    ~LogForm() override;

    QTextBrowser* TextBrowser() const;

private:
    Ui::LogForm* mp_ui;
};
