#include "settings/NewVersionDialog.h"

#include "settings/ui_NewVersionDialog.h"
#include "store/BuildVersion.h"
#include "store/Settings.h"
#include "ui/DesktopServices.h"

#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QUrl>

#include <algorithm>

namespace
{
// What a line edit keeps free on each side of its text inside its contents, and the cursor's pixel.
constexpr int c_lineSideMargin = 2;
constexpr int c_cursorWidth = 1;

// Widens a version line so its whole text shows: a right-aligned text that does not fit is scrolled
// to its end and loses its first characters, which the form's 100 pixels did with this platform's fonts.
void FitWidthToText(QLineEdit* ip_edit)
{
    QStyleOptionFrame l_frame;
    l_frame.initFrom(ip_edit);
    l_frame.rect = QRect(0, 0, 1000, ip_edit->sizeHint().height());
    l_frame.lineWidth = ip_edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &l_frame, ip_edit);
    l_frame.midLineWidth = 0;
    l_frame.state |= QStyle::State_Sunken;
    const int l_frameWidth =
        l_frame.rect.width() -
        ip_edit->style()->subElementRect(QStyle::SE_LineEditContents, &l_frame, ip_edit).width();
    const QMargins l_textMargins = ip_edit->textMargins();
    const int l_needed = ip_edit->fontMetrics().horizontalAdvance(ip_edit->text()) + c_cursorWidth +
                         2 * c_lineSideMargin + l_textMargins.left() + l_textMargins.right() + l_frameWidth;
    ip_edit->setMaximumWidth(std::max(ip_edit->maximumWidth(), l_needed));
    ip_edit->setMinimumWidth(std::max(ip_edit->minimumWidth(), l_needed));
}
} // namespace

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
    FitWidthToText(mp_ui->currentVersionEdit);
    FitWidthToText(mp_ui->newVersionEdit);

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
