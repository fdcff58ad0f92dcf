/*
 * Builds and shows one non-modal help window whose text is composed in code. ShowFor is the way
 * in: it creates a dialog only while the global pointer is null, and the constructor registers the
 * new object in that pointer. Closing destroys the dialog and the destructor clears the pointer,
 * so a later request builds a fresh one. The constructor lays out the form through setupUi, then
 * fills its text box from HelpText.
 */
#include "ui/FilterHelpDialog.h"

#include <QFont>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSpacerItem>
#include <QTextEdit>
#include <QVBoxLayout>

FilterHelpDialog* filterHelpDialog = nullptr;

// Must run before anything uses the member pointers, which are null until then. The dialog ends up
// owning every widget and layout made here, so the form class deletes nothing itself.
void Ui_FilterHelpDialog::setupUi(QDialog* ip_dialog)
{
    ip_dialog->setObjectName(QStringLiteral("FilterHelpDialog"));
    ip_dialog->resize(502, 416);
    ip_dialog->setWindowTitle(QStringLiteral("Filter Help"));

    // Constructed on the dialog, this becomes its top-level layout; the two inner layouts start
    // without a parent and are taken over by addLayout.
    horizontalLayout_2 = new QHBoxLayout(ip_dialog);
    horizontalLayout_2->setObjectName(QStringLiteral("horizontalLayout_2"));
    verticalLayout = new QVBoxLayout;
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    horizontalLayout_2->addLayout(verticalLayout);

    textEdit = new QTextEdit(ip_dialog);
    textEdit->setObjectName(QStringLiteral("textEdit"));
    QFont l_font = textEdit->font();
    // Applies only to text that sets no size of its own; the paragraphs from HelpText carry 12pt
    // in their style.
    l_font.setPointSize(13);
    textEdit->setFont(l_font);
    textEdit->setFocusPolicy(Qt::NoFocus);
    textEdit->setFrameShape(QFrame::Box);
    textEdit->setFrameShadow(QFrame::Plain);
    // Leaving out the editable flag makes the box read-only while its text can still be selected.
    textEdit->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    verticalLayout->addWidget(textEdit);

    horizontalLayout = new QHBoxLayout;
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    // This expanding spacer and its twin after the button share the spare width equally, which
    // keeps the button centred.
    horizontalLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    pushButton = new QPushButton(ip_dialog);
    pushButton->setObjectName(QStringLiteral("pushButton"));
    pushButton->setText(QStringLiteral("Ok"));
    horizontalLayout->addWidget(pushButton);
    horizontalLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    verticalLayout->addLayout(horizontalLayout);

    // Accepting also deletes the dialog, because the constructor sets WA_DeleteOnClose.
    QObject::connect(pushButton, &QPushButton::clicked, ip_dialog, &QDialog::accept);
}

FilterHelpDialog::FilterHelpDialog(QWidget* ip_parent) : QDialog(ip_parent)
{
    // Creates the text box that the next statement fills, so it has to come first.
    ui.setupUi(this);
    ui.textEdit->setHtml(HelpText());
    setAttribute(Qt::WA_DeleteOnClose);
    filterHelpDialog = this;
}

FilterHelpDialog::~FilterHelpDialog()
{
    // A dialog constructed directly, not through ShowFor, may have replaced the pointer; an older
    // one must not clear it then.
    if (filterHelpDialog == this)
        filterHelpDialog = nullptr;
}

// The form counts only when the dialog is created: later callers get the same window, still
// parented to the first form and destroyed with it.
FilterHelpDialog* FilterHelpDialog::ShowFor(QWidget* ip_form)
{
    // The result of new is not kept because the constructor stores it in filterHelpDialog, which
    // the lines below rely on.
    if (!filterHelpDialog)
        new FilterHelpDialog(ip_form);
    filterHelpDialog->show();
    return filterHelpDialog;
}

QString FilterHelpDialog::HelpText()
{
    // The single %1 takes finished HTML, so inserted text must already have its special characters
    // escaped, as with &quot; below.
    const QString l_paragraph = QStringLiteral("<p style=\"margin:0;font-size:12pt;\">%1</p>");
    const QString l_empty =
        QStringLiteral("<p style=\"-qt-paragraph-type:empty;margin:0;font-size:12pt;\"><br /></p>");
    auto l_bold = [](const QString& i_text) { return QStringLiteral("<b>%1</b>").arg(i_text); };
    const QString l_number = QStringLiteral("<i>number</i>");
    const QString l_first = QStringLiteral("ocean");
    const QString l_second = QStringLiteral("waves");
    const QString l_third = QStringLiteral("remix");
    const QString l_example = l_first + QLatin1Char(' ') + l_second;

    QStringList l_blocks;
    // Adds the paragraph and then a blank one as spacing, so every call contributes two blocks.
    auto l_add = [&](const QString& i_text) { l_blocks << l_paragraph.arg(i_text) << l_empty; };
    l_add(
        QStringLiteral("Enter words into the filter box to only show combinations of folders and files that "
                       "contain those words. For example entering:"));
    l_add(l_example);
    l_add(QStringLiteral("into the filter box will only show files that either contain both those words "
                         "(considering the folder they are in as well.)"));
    l_add(QStringLiteral("Prefix a word with a dash to make sure files shown ") +
          l_bold(QStringLiteral("don't")) + QStringLiteral(" contain the word:"));
    // Gives "ocean waves -remix": the dash sits directly against the word it excludes.
    l_add(l_example + QStringLiteral(" -") + l_third);
    l_add(QStringLiteral("Will show the same files as the first example, except for files that have &quot;") +
          l_third + QStringLiteral("&quot; in their name or in their folder name."));
    l_add(QStringLiteral("In addition, these special tokens will filter files based on certain attributes:"));
    // Appended directly instead of through l_add, so the five tokens stand as a tight list with
    // one blank paragraph after the last.
    l_blocks << l_paragraph.arg(l_bold(QStringLiteral("minbitrate")) + QStringLiteral(":") + l_number +
                                QStringLiteral(" (show audio files with a minimum bitrate of ") + l_number +
                                QStringLiteral(".)"))
             << l_paragraph.arg(l_bold(QStringLiteral("minfilesize")) + QStringLiteral(":") + l_number +
                                QStringLiteral(" (show files with a minimum filesize of ") + l_number +
                                QStringLiteral(" MB)"))
             << l_paragraph.arg(l_bold(QStringLiteral("minfilesinfolder")) + QStringLiteral(":") + l_number +
                                QStringLiteral(" (show folders with at least ") + l_number +
                                QStringLiteral(" files in them)"))
             << l_paragraph.arg(l_bold(QStringLiteral("isvbr")) +
                                QStringLiteral(" (show variable bitrate audio files)"))
             << l_paragraph.arg(l_bold(QStringLiteral("iscbr")) +
                                QStringLiteral(" (show constant bitrate audio files)"))
             << l_empty;
    l_add(QStringLiteral("(Acceptable shorthands: ") + l_bold(QStringLiteral("mbr")) +
          QStringLiteral(" instead of ") + l_bold(QStringLiteral("minbitrate")) + QStringLiteral(", ") +
          l_bold(QStringLiteral("mfs")) + QStringLiteral(" instead of ") +
          l_bold(QStringLiteral("minfilesize")) + QStringLiteral(", ") + l_bold(QStringLiteral("mfif")) +
          QStringLiteral(" instead of ") + l_bold(QStringLiteral("minfilesinfolder")) + QStringLiteral(")"));
    l_add(QStringLiteral("For example typing this into the filter box:"));
    // The values 320, 10 and 8 recur in the explanation and in the shorthand example below; change
    // all three together.
    l_add(l_example + QStringLiteral(" iscbr minbitrate:320 minfilesize:10 minfilesinfolder:8"));
    l_add(QStringLiteral("Will show all files with '") + l_first + QStringLiteral("' and '") + l_second +
          QStringLiteral(
              "' in their name or folder name, that are constant bitrate encoded, of a minimum bitrate "
              "of 320, a minimum file size of 10 megabytes and that are in folders with at least 8 "
              "visible (non-filtered) files in them."));
    l_add(QStringLiteral("Using shorthands, this example is identical to the one above:"));
    l_add(l_example + QStringLiteral(" iscbr mbr:320 mfs:10 mfif:8"));
    return QStringLiteral("<html><body>") + l_blocks.join(QString()) + QStringLiteral("</body></html>");
}
