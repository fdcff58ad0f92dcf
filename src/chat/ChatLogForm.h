// The chat-log viewer: shows one log file as plain text in a tab, keeps showing the lines logged while it
// is open, finds text with back and forward buttons and a highlight, and offers "Clear Log" and "Open Log
// Folder". It never shows a log line as markup, and never clears its view when the log could not be erased.
#pragma once

#include <QString>
#include <QUrl>
#include <QWidget>

namespace Ui
{
class ChatLogForm;
}

class ChatLogForm : public QWidget
{
    Q_OBJECT

public:
    // What the viewer asks of the desktop; the default uses the toolkit's message boxes and the desktop's
    // URL opener. Tests install their own.
    class Desktop
    {
    public:
        virtual ~Desktop() = default;
        // A Yes/No question, No the default; true for Yes.
        virtual bool Ask(const QString& i_title, const QString& i_text) = 0;
        virtual void Warn(const QString& i_title, const QString& i_text) = 0;
        virtual void OpenUrl(const QUrl& i_url) = 0;
    };
    // Installs the desktop every viewer uses (null: the default); returns the one it replaces.
    static Desktop* SetDesktop(Desktop* ip_desktop);

    ChatLogForm(const QString& i_path, QWidget* ip_parent = nullptr);
    ~ChatLogForm() override;

    // Appends one logged line, trimmed, as plain text.
    void AddLine(const QString& i_line);

    // Empty when the file could not be opened: then the viewer has no toolbar actions.
    QString LogFilePath() const { return m_logFilePath; }

public slots:
    void OnSearchTextChanged(QString i_text);
    void OnSearchBack();
    void OnSearchForward();
    void OnActionTriggered(QWidget* ip_widget, QString i_action);

private:
    void MarkFind();
    void MarkSearchButtons();
    void ClearLog();

    Ui::ChatLogForm* mp_ui;
    QString m_logFilePath;
};
