// The one editor of a user's note: a window per user with the text, "Save" and "Clear", found again through
// the user's `user_note_dialog` item while it is open. It never keeps a note of its own: nothing reaches the
// store before "Save", and the note is always read and written as plain text.
#pragma once

#include <QDialog>
#include <QString>

class QPushButton;
class QTextEdit;

class UserNoteDialog : public QDialog
{
    Q_OBJECT

public:
    // Declares `user_note_dialog`; once per process, after the state file has been loaded.
    static void Init();
    // The open window of the user, made the active one, or a new window; the caller shows it.
    static UserNoteDialog* GetDialog(QString i_user);

    UserNoteDialog(QString i_user, QWidget* ip_parent = nullptr);
    ~UserNoteDialog() override;

    const QString& User() const { return m_user; }
    QTextEdit* NoteEdit() const { return mp_noteEdit; }
    QPushButton* SaveButton() const { return mp_saveButton; }
    QPushButton* ClearButton() const { return mp_clearButton; }

public slots:
    void OnSaveNote();
    void OnClearNote();

private:
    QString m_user;
    QTextEdit* mp_noteEdit = nullptr;
    QPushButton* mp_saveButton = nullptr;
    QPushButton* mp_clearButton = nullptr;
};
