#include "settings/NewVersionDialog.h"

#include "settings/ui_NewVersionDialog.h"
#include "store/BuildVersion.h"
#include "store/Settings.h"
#include "ui/DesktopServices.h"

#include <QTextBlockFormat>
#include <QTextCursor>
#include <QUrl>

NewVersionDialog::NewVersionDialog(qint64 i_version, const QString& i_downloadLink,
                                   const QStringList& i_description, QWidget* ip_parent)
    : QDialog(ip_parent), mp_ui(new Ui_NewVersionDialog), m_version(i_version), m_downloadLink(i_downloadLink)
{
    mp_ui->setupUi(this);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("QuorvaneQt Update"));
    connect(mp_ui->downloadButton, &QPushButton::clicked, this, &NewVersionDialog::OnDownloadButtonClicked);
    connect(mp_ui->skipButton, &QPushButton::clicked, this, &NewVersionDialog::OnSkipButtonClicked);

    mp_ui->currentVersionEdit->setText(BuildText(g_currentVersion));
    mp_ui->newVersionEdit->setText(BuildText(i_version));

    // Each note is inserted as text into a block of its own: appending would let the toolkit guess markup,
    // and a note from the web host must never load images or links.
    QTextCursor l_cursor(mp_ui->descriptionEdit->document());
    for (int l_i = 0; l_i < i_description.size(); ++l_i)
    {
        if (l_i > 0)
            l_cursor.insertBlock();
        l_cursor.insertText(i_description[l_i]);
    }
}

NewVersionDialog::~NewVersionDialog()
{
    delete mp_ui;
}

QString NewVersionDialog::BuildText(qint64 i_version)
{
    return QStringLiteral("Build %1/%2/%3")
        .arg((i_version % 10000) / 100)
        .arg(i_version % 100)
        .arg(i_version / 10000);
}

void NewVersionDialog::OnDownloadButtonClicked()
{
    Desktop::Urls().OpenUrl(QUrl(m_downloadLink));
}

void NewVersionDialog::OnSkipButtonClicked()
{
    SetSetting("skip_version", QString::number(m_version));
    close();
}
