/*
 * Loads one log file line by line into a read-out of plain paragraphs and lets the user search it,
 * erase it or open its folder. The constructor does the loading and hooks up the toolbar only once
 * the file has been read; later lines come in through AddLine. The three search slots share the
 * text edit's own cursor as their place: each moves it, finds from there and hands the hit to
 * MarkFind, which highlights it, sets the two buttons and leaves the cursor at the hit's start for
 * the next search. Dialogs and folder opening go through one replaceable desktop object shared by
 * the viewers.
 */
#include "chat/ChatLogForm.h"
#include "ui_ChatLogForm.h"

#include "chat/ChatLog.h"
#include "store/GeneralFunctions.h"
#include "store/Settings.h"
#include "ui/ActionSetToolBar.h"
#include "ui/UIFunctions.h"

#include <QColor>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QTextCursor>

namespace
{

class ToolkitDesktop : public ChatLogForm::Desktop
{
public:
    bool Ask(const QString& i_title, const QString& i_text) override
    {
        // Blocks until answered; an outcome other than Yes, such as closing the box, counts as No.
        return QMessageBox::question(nullptr, i_title, i_text, QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::No) == QMessageBox::Yes;
    }
    void Warn(const QString& i_title, const QString& i_text) override
    {
        QMessageBox::warning(nullptr, i_title, i_text, QMessageBox::Ok);
    }
    void OpenUrl(const QUrl& i_url) override { QDesktopServices::openUrl(i_url); }
};

// Not owned: whoever installs a desktop keeps it alive until it is replaced. Null selects the
// toolkit one.
ChatLogForm::Desktop* gp_desktop = nullptr;

ChatLogForm::Desktop& CurrentDesktop()
{
    static ToolkitDesktop s_toolkit;
    return gp_desktop ? *gp_desktop : s_toolkit;
}

constexpr qint64 c_readBuffer = 65536;

} // namespace

ChatLogForm::Desktop* ChatLogForm::SetDesktop(Desktop* ip_desktop)
{
    Desktop* lp_old = gp_desktop;
    gp_desktop = ip_desktop;
    // May be null; passing it back to SetDesktop restores the earlier state either way.
    return lp_old;
}

ChatLogForm::ChatLogForm(const QString& i_path, QWidget* ip_parent)
    : QWidget(ip_parent), mp_ui(new Ui::ChatLogForm)
{
    mp_ui->setupUi(this);
    mp_ui->searchBackButton->setIcon(QIcon(QStringLiteral(":/icons/back_icon")));
    mp_ui->searchForwardButton->setIcon(QIcon(QStringLiteral(":/icons/forward_icon")));
    mp_ui->searchBackButton->setEnabled(false);
    mp_ui->searchForwardButton->setEnabled(false);
    connect(mp_ui->searchEdit, &QLineEdit::textChanged, this, &ChatLogForm::OnSearchTextChanged);
    connect(mp_ui->searchBackButton, &QPushButton::clicked, this, &ChatLogForm::OnSearchBack);
    connect(mp_ui->searchForwardButton, &QPushButton::clicked, this, &ChatLogForm::OnSearchForward);
    RegisterWidgetForTabFocus(mp_ui->searchEdit, 1);

    // Lines that still wait for the disk were logged before the viewer opened: they belong in it.
    WriteQueuedChatLog(i_path);
    QFile l_file(i_path);
    // The early return leaves the path empty and the toolbar unconnected, but the widgets and
    // search slots already work, so AddLine can still fill the view.
    if (!l_file.open(QIODevice::ReadOnly))
        return;
    // Holds back repainting while the whole file goes in.
    mp_ui->logEdit->setUpdatesEnabled(false);
    QByteArray l_buffer(int(c_readBuffer), '\0');
    for (;;)
    {
        // readLine stores at most one byte less than the size given, then a NUL. A line of 70000
        // bytes therefore arrives as pieces of 65535 and 4465 bytes, each appended separately. A
        // blank line still reads its line feed, so it does not end the loop.
        const qint64 l_read = l_file.readLine(l_buffer.data(), c_readBuffer);
        if (l_read <= 0)
            break;
        // A NUL ends what is shown of the piece; the text goes in as plain text, never as markup.
        const QByteArray l_piece(l_buffer.constData(), int(qstrnlen(l_buffer.constData(), size_t(l_read))));
        AppendPlainLine(mp_ui->logEdit, QString::fromUtf8(l_piece).trimmed());
    }
    mp_ui->logEdit->setUpdatesEnabled(true);

    m_logFilePath = i_path;
    if (actionBar)
    {
        actionBar->RegisterWidget(this, QStringLiteral("chat_log"));
        connect(actionBar, &ActionSetToolBar::ActionTriggered, this, &ChatLogForm::OnActionTriggered);
    }
}

ChatLogForm::~ChatLogForm()
{
    delete mp_ui;
    // The store's item holds this viewer's pointer and would outlive it if not removed here. The
    // type is checked first because a viewer can exist without the chat types being declared.
    if (d.HasType("chat_log_form"))
    {
        const ItemPtr l_item = d.GetType("chat_log_form")->HasItem(Value(this));
        if (l_item.IsNotNull())
            l_item.Remove();
    }
}

void ChatLogForm::AddLine(const QString& i_line)
{
    AppendPlainLine(mp_ui->logEdit, i_line.trimmed());
}

// Every change of the text restarts the search from the top. With empty text or no hit, the
// highlight goes and both buttons stay disabled; only MarkFind enables them again.
void ChatLogForm::OnSearchTextChanged(QString i_text)
{
    QTextEdit* lp_edit = mp_ui->logEdit;
    lp_edit->setUpdatesEnabled(false);
    QTextCursor l_cursor = lp_edit->textCursor();
    l_cursor.movePosition(QTextCursor::Start);
    lp_edit->setTextCursor(l_cursor);
    mp_ui->searchBackButton->setEnabled(false);
    mp_ui->searchForwardButton->setEnabled(false);
    if (!i_text.isEmpty() && lp_edit->find(i_text))
        MarkFind();
    else
        lp_edit->setExtraSelections({});
    lp_edit->setUpdatesEnabled(true);
}

void ChatLogForm::OnSearchForward()
{
    QTextEdit* lp_edit = mp_ui->logEdit;
    lp_edit->setUpdatesEnabled(false);
    QTextCursor l_cursor = lp_edit->textCursor();
    // MarkFind left the cursor at the current hit's start; without the step forward, find would
    // return the same hit again.
    l_cursor.setPosition(l_cursor.position() + 1);
    lp_edit->setTextCursor(l_cursor);
    lp_edit->find(mp_ui->searchEdit->text());
    MarkFind();
    lp_edit->setUpdatesEnabled(true);
}

void ChatLogForm::OnSearchBack()
{
    QTextEdit* lp_edit = mp_ui->logEdit;
    lp_edit->setUpdatesEnabled(false);
    // No step is needed here: a backward search from the hit's start leaves that hit out.
    lp_edit->find(mp_ui->searchEdit->text(), QTextDocument::FindBackward);
    MarkFind();
    lp_edit->setUpdatesEnabled(true);
}

void ChatLogForm::MarkFind()
{
    QTextEdit* lp_edit = mp_ui->logEdit;
    const int l_length = int(mp_ui->searchEdit->text().size());
    QTextCursor l_cursor = lp_edit->textCursor();
    // After a find the cursor stands at the hit's end: for "cat" found at 10 to 13, 13 - 3 gives
    // the start, 10.
    const int l_start = l_cursor.position() - l_length;

    QTextEdit::ExtraSelection l_selection;
    // A cursor of its own keeps the highlight in place when the view's cursor moves below.
    l_selection.cursor = QTextCursor(lp_edit->document());
    l_selection.cursor.setPosition(l_start);
    l_selection.cursor.setPosition(l_start + l_length, QTextCursor::KeepAnchor);
    // The input field's two colours change places, so the hit shows inverted.
    l_selection.format.setForeground(QBrush(QColor(GetSetting("color_input_background"))));
    l_selection.format.setBackground(QBrush(QColor(GetSetting("color_input_text"))));
    lp_edit->setExtraSelections({l_selection});

    MarkSearchButtons();

    // Scrolling to the end and back brings the hit's line to the top of the view.
    QTextCursor l_end = lp_edit->textCursor();
    l_end.movePosition(QTextCursor::End);
    lp_edit->setTextCursor(l_end);
    QTextCursor l_atStart(lp_edit->document());
    l_atStart.setPosition(l_start);
    lp_edit->setTextCursor(l_atStart);
}

// Tries a real find in each direction to see whether a button has somewhere to go. Each try moves
// the view's cursor, so the saved one is put back afterwards.
void ChatLogForm::MarkSearchButtons()
{
    QTextEdit* lp_edit = mp_ui->logEdit;
    const QString l_text = mp_ui->searchEdit->text();
    const QTextCursor l_saved = lp_edit->textCursor();

    QTextCursor l_after = l_saved;
    // The last valid position is characterCount() - 1. In "abc" that is 3: a hit on "c" ends
    // there, the cursor cannot advance, and forward is disabled without searching.
    l_after.setPosition(l_saved.position() + 1 <= lp_edit->document()->characterCount() - 1
                            ? l_saved.position() + 1
                            : l_saved.position());
    lp_edit->setTextCursor(l_after);
    mp_ui->searchForwardButton->setEnabled(l_after.position() != l_saved.position() && lp_edit->find(l_text));

    lp_edit->setTextCursor(l_saved);
    mp_ui->searchBackButton->setEnabled(lp_edit->find(l_text, QTextDocument::FindBackward));
    lp_edit->setTextCursor(l_saved);
}

void ChatLogForm::OnActionTriggered(QWidget* ip_widget, QString i_action)
{
    // The toolbar's signal reaches each connected viewer, whichever widget it was meant for.
    if (ip_widget != this)
        return;
    if (i_action == QLatin1String("clear_chat_log"))
        ClearLog();
    else if (i_action == QLatin1String("open_log_folder"))
        CurrentDesktop().OpenUrl(QUrl::fromLocalFile(QFileInfo(m_logFilePath).absolutePath()));
}

void ChatLogForm::ClearLog()
{
    // The question comes before the queue is written, so lines logged while the box is open are
    // erased too.
    if (!CurrentDesktop().Ask(QStringLiteral("Clear log?"),
                              QStringLiteral("Are you sure you want to erase the contents of this log?")))
        return;
    // The lines that still wait for the disk are on screen, so they are erased with the rest rather than
    // written into the log after it.
    WriteQueuedChatLog(m_logFilePath);
    // A log that is already gone counts as erased; one that stays must stay on screen too, or the user
    // believes it erased.
    QFile l_file(m_logFilePath);
    if (l_file.exists() && !l_file.remove())
    {
        CurrentDesktop().Warn(QStringLiteral("Clear log"),
                              QStringLiteral("The log could not be erased: %1").arg(l_file.errorString()));
        return;
    }
    mp_ui->logEdit->clear();
}
