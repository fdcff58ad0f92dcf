// Stand-in for the users subsystem's note dialog, with its interface: one dialog per user, found again
// through `GetDialog`. It shows the note as plain text and edits nothing.
#pragma once

#include <QDialog>
#include <QMap>
#include <QPointer>
#include <QString>

class UserNoteDialog : public QDialog
{
    Q_OBJECT
public:
    // Start-up's declaration step; the stand-in declares nothing.
    static void Init();
    // The open dialog of the user, or a new one; the caller shows it.
    static UserNoteDialog* GetDialog(const QString& i_user);

    const QString& User() const { return m_user; }

private:
    explicit UserNoteDialog(const QString& i_user);
    QString m_user;
    static QMap<QString, QPointer<UserNoteDialog>> s_dialogs;
};
