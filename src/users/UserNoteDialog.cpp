/*
 * Lets GetDialog find a user's open window again by storing the window's address as an item linked
 * to the user. The destructor removes that item, so the store does not keep the address of a
 * deleted window. The constructor reads the note once into the editor, and OnSaveNote writes it
 * back and closes the window. Init must have run before GetDialog is called.
 */
#include "users/UserNoteDialog.h"

#include "store/Data.h"
#include "store/DataSaver.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

namespace
{
ItemPtr UserItem(const QString& i_user)
{
    return d.GetType("user")->GetItem(Value(i_user));
}
} // namespace

void UserNoteDialog::Init()
{
    // `user` must already be declared, because the new type is related to it on the next line.
    Type* lp_dialog = d.NewType("user_note_dialog", 0, false, true);
    lp_dialog->RelateToType(d.GetType("user"), 0, 0, false);
}

UserNoteDialog* UserNoteDialog::GetDialog(QString i_user)
{
    const ItemPtr l_user = UserItem(i_user);
    const ItemPtr l_open = l_user["user_note_dialog"];
    if (l_open.IsNotNull())
    {
        UserNoteDialog* lp_dialog = l_open.AsPtr<UserNoteDialog>();
        lp_dialog->activateWindow();
        return lp_dialog;
    }
    UserNoteDialog* lp_dialog = new UserNoteDialog(i_user);
    // The key is the window's pointer; the destructor looks the item up by the same value.
    l_user.Connect(d.GetType("user_note_dialog")->GetItem(Value(lp_dialog)));
    return lp_dialog;
}

UserNoteDialog::UserNoteDialog(QString i_user, QWidget* ip_parent) : QDialog(ip_parent), m_user(i_user)
{
    setObjectName(QStringLiteral("UserNoteDialog"));
    resize(400, 300);
    // Closing the window, also through accept(), deletes it and so runs the destructor that drops
    // the store item. Without this a closed window would stay registered.
    setAttribute(Qt::WA_DeleteOnClose);
    QHBoxLayout* lp_outer = new QHBoxLayout(this);
    lp_outer->setObjectName(QStringLiteral("horizontalLayout_2"));
    QVBoxLayout* lp_column = new QVBoxLayout();
    lp_column->setObjectName(QStringLiteral("verticalLayout"));
    lp_outer->addLayout(lp_column);
    mp_noteEdit = new QTextEdit(this);
    mp_noteEdit->setObjectName(QStringLiteral("noteEdit"));
    // A note is what the user typed: formatting would be lost on saving, and a note that looks like markup
    // would lose its text.
    mp_noteEdit->setAcceptRichText(false);
    lp_column->addWidget(mp_noteEdit);
    QHBoxLayout* lp_buttons = new QHBoxLayout();
    lp_buttons->setObjectName(QStringLiteral("horizontalLayout"));
    lp_buttons->addStretch();
    mp_saveButton = new QPushButton(QStringLiteral("Save"), this);
    mp_saveButton->setObjectName(QStringLiteral("saveButton"));
    lp_buttons->addWidget(mp_saveButton);
    mp_clearButton = new QPushButton(QStringLiteral("Clear"), this);
    mp_clearButton->setObjectName(QStringLiteral("clearButton"));
    lp_buttons->addWidget(mp_clearButton);
    lp_buttons->addStretch();
    lp_column->addLayout(lp_buttons);
    connect(mp_saveButton, &QPushButton::clicked, this, &UserNoteDialog::OnSaveNote);
    connect(mp_clearButton, &QPushButton::clicked, this, &UserNoteDialog::OnClearNote);

    // A user without a note starts with an empty editor.
    const ItemPtr l_note = UserItem(m_user)["user_note"];
    if (l_note.IsNotNull())
        mp_noteEdit->setPlainText(l_note.AsString());
    setWindowIcon(QIcon(QStringLiteral(":/icons/note_icon")));
    setWindowTitle(m_user);
}

UserNoteDialog::~UserNoteDialog()
{
    // Only the window GetDialog registered owns the item; a window built directly has none.
    if (!d.HasType("user_note_dialog"))
        return;
    const ItemPtr l_item = d.GetType("user_note_dialog")->HasItem(Value(this));
    // The type check above lets a window be built and destroyed where Init has not run, and this
    // one covers a window that was not registered.
    if (l_item.IsNotNull())
        l_item.Remove();
}

void UserNoteDialog::OnSaveNote()
{
    // Blanks and line breaks at both ends are dropped: "  call back \n" is saved as "call back",
    // and a text of blanks alone counts as empty and removes the note.
    const QString l_text = mp_noteEdit->toPlainText().trimmed();
    const ItemPtr l_user = UserItem(m_user);
    if (l_text.isEmpty())
        l_user.Disconnect("user_note");
    else
        l_user.Connect(d.GetType("user_note")->GetItem(Value(l_text)));
    SetupChanged();
    accept();
}

// Empties the editor and nothing more. The stored note goes when "Save" follows, which finds the
// text empty; closing the window instead keeps it.
void UserNoteDialog::OnClearNote()
{
    mp_noteEdit->clear();
}
