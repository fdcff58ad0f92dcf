/*
 * Builds a small report window in code and shows it without waiting for an answer. Report creates
 * the dialog, whose constructor lays out the widgets first because Append writes into the text
 * box, then adds one line per count.
 */
#include "sharing_views/SharedFilesRescannedDialog.h"

#include <QDialogButtonBox>
#include <QPlainTextEdit>
#include <QVBoxLayout>

void Ui_SharedFilesRescannedDialog::setupUi(QDialog* ip_dialog)
{
    ip_dialog->setObjectName(QStringLiteral("SharedFilesRescannedDialog"));
    ip_dialog->resize(337, 88);
    ip_dialog->setWindowTitle(QStringLiteral("Dialog"));
    verticalLayout = new QVBoxLayout(ip_dialog);
    plainTextEdit = new QPlainTextEdit(ip_dialog);
    plainTextEdit->setObjectName(QStringLiteral("plainTextEdit"));
    verticalLayout->addWidget(plainTextEdit);
    buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok, Qt::Horizontal, ip_dialog);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    verticalLayout->addWidget(buttonBox);
}

SharedFilesRescannedDialog::SharedFilesRescannedDialog(QWidget* ip_parent)
    : QDialog(ip_parent), mp_ui(new Ui_SharedFilesRescannedDialog())
{
    mp_ui->setupUi(this);
    connect(mp_ui->buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(mp_ui->buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Closing destroys the dialog, so it has to be created with new, and a pointer kept by a
    // caller dangles once the user closes the window.
    setAttribute(Qt::WA_DeleteOnClose);
}

SharedFilesRescannedDialog::~SharedFilesRescannedDialog()
{
    // Frees only the struct of pointers; the widgets are children of the dialog, and Qt deletes
    // them with it.
    delete mp_ui;
}

void SharedFilesRescannedDialog::Append(QString i_text)
{
    mp_ui->plainTextEdit->appendPlainText(i_text);
}

SharedFilesRescannedDialog* SharedFilesRescannedDialog::Report(QWidget* ip_parent, int i_filesAdded,
                                                               int i_filesRemoved)
{
    auto* lp_dialog = new SharedFilesRescannedDialog(ip_parent);
    lp_dialog->Append(QStringLiteral("%1 files added.").arg(i_filesAdded));
    lp_dialog->Append(QStringLiteral("%1 files removed.").arg(i_filesRemoved));
    lp_dialog->setWindowTitle(QStringLiteral("Shared Files Rescanned"));
    lp_dialog->show();
    return lp_dialog;
}
