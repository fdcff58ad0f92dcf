// The report of a rescan of the shared folders: how many files it found new and how many are gone. It
// touches no store item and deletes itself when closed.
#pragma once

#include <QDialog>

class QDialogButtonBox;
class QPlainTextEdit;
class QVBoxLayout;

class Ui_SharedFilesRescannedDialog
{
public:
    QVBoxLayout* verticalLayout = nullptr;
    QPlainTextEdit* plainTextEdit = nullptr;
    QDialogButtonBox* buttonBox = nullptr;

    void setupUi(QDialog* ip_dialog);
};

class SharedFilesRescannedDialog : public QDialog
{
    Q_OBJECT

public:
    explicit SharedFilesRescannedDialog(QWidget* ip_parent = nullptr);
    ~SharedFilesRescannedDialog() override;

    // Adds the text as a new last line.
    void Append(QString i_text);
    Ui_SharedFilesRescannedDialog* Form() const { return mp_ui; }

    // The report of one rescan, shown without blocking.
    static SharedFilesRescannedDialog* Report(QWidget* ip_parent, int i_filesAdded, int i_filesRemoved);

private:
    Ui_SharedFilesRescannedDialog* mp_ui;
};
