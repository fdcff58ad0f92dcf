/*
 * Keeps at most one live dialog per user in a static map. The note is read once, in the
 * constructor, so a later change shows only in a dialog made after this one is closed.
 */
#include "standins/users/UserNoteDialogStandIn.h"

#include "standins/trace/StandInTrace.h"
#include "store/Data.h"

#include <QLabel>
#include <QVBoxLayout>

QMap<QString, QPointer<UserNoteDialog>> UserNoteDialog::s_dialogs;

void UserNoteDialog::Init()
{
    TraceStandIn(QStringLiteral("UserNoteDialog::Init"));
}

UserNoteDialog* UserNoteDialog::GetDialog(const QString& i_user)
{
    // A reference, so that the new dialog lands in the map itself. A first request inserts a null
    // pointer; a deleted dialog leaves its key behind with a pointer that has turned null, and
    // both cases build a new one.
    QPointer<UserNoteDialog>& lp_dialog = s_dialogs[i_user];
    if (!lp_dialog)
        lp_dialog = new UserNoteDialog(i_user);
    return lp_dialog;
}

UserNoteDialog::UserNoteDialog(const QString& i_user) : m_user(i_user)
{
    setAttribute(Qt::WA_DeleteOnClose);
    QVBoxLayout* lp_layout = new QVBoxLayout(this);
    QLabel* lp_note = new QLabel(this);
    lp_note->setTextFormat(Qt::PlainText);
    ItemPtr l_user = d.GetType("user")->GetItem(Value(i_user));
    ItemPtr l_note = l_user["user_note"];
    lp_note->setText(l_note.IsNotNull() ? l_note.AsString() : QString());
    lp_layout->addWidget(lp_note);
    setWindowTitle(i_user);
}
