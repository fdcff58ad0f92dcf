// What the main window's tests share besides the recording desktop of the test support: a port mapper that
// maps nothing, the answer to the first-run account dialog, and the state-file tool that prepares and reads
// state files from outside the process (the window declares every type once per process).
#pragma once

#include "FakeDesktop.h"
#include "FrameReader.h"
#include "ScriptedServer.h"
#include "server/Server.h"
#include "settings/ChangeUsernamePasswordDialog.h"
#include "settings/DiagnosticsForm.h"
#include "shell/MainWindow.h"
#include "shell/MainWindowForm.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTabWidget>
#include <QTextBrowser>
#include <QTimer>
#include <QtTest>

#include <memory>

class NoPortMapper : public PortMapper
{
public:
    void Init() override { ++inits; }
    void AddPortMapping(QTcpSocket*, int) override { ++mappings; }
    int inits = 0;
    int mappings = 0;
};

// Answers the first-run account dialog once it is open (an empty name cancels it); records its title.
class AccountDialogAnswer : public QObject
{
public:
    AccountDialogAnswer(const QString& i_user, const QString& i_password)
        : m_user(i_user), m_password(i_password)
    {
        QTimer* lp_timer = new QTimer(this);
        QObject::connect(
            lp_timer, &QTimer::timeout, this,
            [this, lp_timer]
            {
                auto* lp_dialog =
                    qobject_cast<ChangeUsernamePasswordDialog*>(QApplication::activeModalWidget());
                if (!lp_dialog)
                    return;
                lp_timer->stop();
                ++shown;
                title = lp_dialog->windowTitle();
                if (m_user.isEmpty())
                {
                    lp_dialog->reject();
                    return;
                }
                lp_dialog->findChild<QLineEdit*>("usernameEdit")->setText(m_user);
                lp_dialog->findChild<QLineEdit*>("passwordEdit")->setText(m_password);
                lp_dialog->findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Ok)->click();
            });
        lp_timer->start(10);
    }
    int shown = 0;
    QString title;

private:
    QString m_user;
    QString m_password;
};

// A main window shown and started, its session pointed at the scripted server, which already listens.
inline MainWindow* StartWindow(const ScriptedServer& i_server, PortMapper* ip_mapper)
{
    auto* lp_window = new MainWindow();
    lp_window->SetServerEndpoint(QStringLiteral("127.0.0.1"), i_server.Port());
    lp_window->SetPortMapper(ip_mapper);
    lp_window->show();
    lp_window->Init();
    return lp_window;
}

// Whether the window logged in: the server received the last request of the login steps and the window
// shows the session as connected.
inline bool WaitForLogin(ScriptedServer& io_server, const MainWindow* ip_window)
{
    return io_server.WaitForFrame(35) &&
           QTest::qWaitFor(
               [ip_window]
               { return ip_window->Form()->connectButton->text() == QStringLiteral("Disconnect"); });
}

inline QString StateFile()
{
    return QDir::homePath() + QStringLiteral("/.Quorvane");
}

// Runs the state-file tool; returns its exit code and puts its output lines in `o_lines`.
inline int StateFileTool(const QStringList& i_arguments, QStringList* op_lines = nullptr)
{
    QProcess l_tool;
    l_tool.start(QStringLiteral(QUORVANE_STATEFILE_TOOL), i_arguments);
    if (!l_tool.waitForFinished(60000))
        return -1;
    if (op_lines)
        *op_lines =
            QString::fromUtf8(l_tool.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return l_tool.exitStatus() == QProcess::NormalExit ? l_tool.exitCode() : -1;
}

inline QString StoredSetting(const QStringList& i_lines, const QString& i_key)
{
    for (const QString& l_line : i_lines)
        if (l_line.startsWith(i_key + QLatin1Char('=')))
            return l_line.mid(i_key.size() + 1);
    return QString();
}

// The lines of one category of the Diagnostics page.
inline QStringList LogLines(const QString& i_category)
{
    if (diagnosticsForm)
        diagnosticsForm->ShowPendingLines();
    auto* lp_tabs = diagnosticsForm ? diagnosticsForm->findChild<QTabWidget*>("logTabWidget") : nullptr;
    if (!lp_tabs)
        return {};
    for (int l_i = 0; l_i < lp_tabs->count(); ++l_i)
        if (lp_tabs->tabText(l_i) == i_category)
            if (auto* lp_view = qobject_cast<QTextBrowser*>(lp_tabs->widget(l_i)))
                return lp_view->toPlainText().split(QLatin1Char('\n'));
    return {};
}

// Whether some line of the category ends with the message (lines start with their date and time).
inline bool Logged(const QString& i_category, const QString& i_message)
{
    for (const QString& l_line : LogLines(i_category))
        if (l_line.endsWith(QStringLiteral("] ") + i_message))
            return true;
    return false;
}

// The user name of the last login the scripted server received.
inline QString LastLoginUser(const ScriptedServer& i_server)
{
    const QList<WireFrame> l_logins = i_server.Frames(ScriptedServer::c_loginCode);
    if (l_logins.isEmpty())
        return QString();
    FrameReader l_reader(l_logins.last().body);
    return l_reader.ReadText();
}
