// The filter help window: one shared dialog, its life with its parent, and examples that mean what the
// text says they mean.
#include "TestMain.h"
#include "transfers/FilterParser.h"
#include "ui/FilterHelpDialog.h"

#include <QPushButton>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>

namespace
{
// Delivers pending deleteLater() requests at once. A test function doesn't return to an event loop
// between its steps, so such an object would otherwise still exist when the next line looks at it.
void ProcessDeletions()
{
    // The null receiver covers all objects of this thread, and naming the event type leaves other
    // posted events alone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Lets QTextDocument interpret the help HTML and returns the plain text of each block in order.
// Blank blocks are kept, so a paragraph's index is its position in the laid-out text.
QStringList Paragraphs()
{
    QTextDocument l_document;
    l_document.setHtml(FilterHelpDialog::HelpText());
    QStringList l_paragraphs;
    for (QTextBlock l_block = l_document.begin(); l_block.isValid(); l_block = l_block.next())
        l_paragraphs << l_block.text();
    return l_paragraphs;
}
} // namespace

class TestFilterHelp : public QObject
{
    Q_OBJECT
private slots:
    // Runs after each test function, also after a failed one, so no dialog is carried into the
    // next test. Deletion alone has to null the global pointer.
    void cleanup()
    {
        delete filterHelpDialog;
        QVERIFY(!filterHelpDialog);
    }

    void oneSharedDialog()
    {
        QWidget l_firstTab, l_secondTab;
        FilterHelpDialog* lp_dialog = FilterHelpDialog::ShowFor(&l_firstTab);
        QVERIFY(lp_dialog && lp_dialog->isVisible());
        QCOMPARE(filterHelpDialog, lp_dialog);
        QCOMPARE(lp_dialog->parentWidget(), &l_firstTab);
        QVERIFY(!lp_dialog->isModal());
        QCOMPARE(FilterHelpDialog::ShowFor(&l_secondTab), lp_dialog);
        // Counting the children of both tabs also catches a second dialog that was created but not
        // returned.
        QCOMPARE(l_firstTab.findChildren<FilterHelpDialog*>().size() +
                     l_secondTab.findChildren<FilterHelpDialog*>().size(),
                 qsizetype(1));
    }

    void okMakesTheNextOneFresh()
    {
        QWidget l_tab;
        // A QPointer turns null when its object is destroyed, so the deletion can be checked
        // without touching freed memory.
        QPointer<FilterHelpDialog> lp_dialog = FilterHelpDialog::ShowFor(&l_tab);
        QCOMPARE(lp_dialog->ui.pushButton->text(), QStringLiteral("Ok"));
        lp_dialog->ui.pushButton->click();
        // A widget with WA_DeleteOnClose is deleted through deleteLater(), so the closed dialog
        // exists until this call.
        ProcessDeletions();
        QVERIFY(!lp_dialog);
        QVERIFY(!filterHelpDialog);
        FilterHelpDialog* lp_next = FilterHelpDialog::ShowFor(&l_tab);
        QVERIFY(lp_next && lp_next->isVisible());
    }

    void closingTheParentTabClosesIt()
    {
        QWidget l_otherTab;
        QWidget* lp_tab = new QWidget;
        QPointer<FilterHelpDialog> lp_dialog = FilterHelpDialog::ShowFor(lp_tab);
        // A parent deletes its children directly, so ProcessDeletions() isn't needed here.
        delete lp_tab;
        QVERIFY(!lp_dialog);
        QVERIFY(!filterHelpDialog);
        FilterHelpDialog* lp_next = FilterHelpDialog::ShowFor(&l_otherTab);
        QCOMPARE(lp_next->parentWidget(), &l_otherTab);
    }

    void form()
    {
        FilterHelpDialog l_dialog(nullptr);
        QCOMPARE(l_dialog.objectName(), QStringLiteral("FilterHelpDialog"));
        QCOMPARE(l_dialog.windowTitle(), QStringLiteral("Filter Help"));
        QCOMPARE(l_dialog.ui.textEdit->focusPolicy(), Qt::NoFocus);
        QVERIFY(l_dialog.ui.textEdit->isReadOnly() ||
                !(l_dialog.ui.textEdit->textInteractionFlags() & Qt::TextEditable));
        QVERIFY(l_dialog.testAttribute(Qt::WA_DeleteOnClose));
        l_dialog.setAttribute(Qt::WA_DeleteOnClose, false); // it lives on the stack here
    }

    // Every example in the text must parse to what the sentence after it promises.
    void examplesMeanWhatTheySay()
    {
        const QStringList l_paragraphs = Paragraphs();
        // This plain example is the reference: the later ones must give the same two include
        // words. Indexes 2, 8 and 10 count blank paragraphs too, so a paragraph added to the help
        // text before them shifts them.
        const QString l_first = l_paragraphs.at(2);
        FilterParser l_plain;
        l_plain.Parse(l_first);
        QCOMPARE(l_plain.IncludeWords().size(), 2);
        QVERIFY(!l_plain.HasAttributes());

        FilterParser l_excluding;
        l_excluding.Parse(l_paragraphs.at(8));
        QCOMPARE(l_excluding.IncludeWords(), l_plain.IncludeWords());
        QCOMPARE(l_excluding.ExcludeWords().size(), 1);
        // The explanation must quote the very word the parser excluded.
        QVERIFY(l_paragraphs.at(10).contains(QLatin1Char('"') + l_excluding.ExcludeWords().first() +
                                             QLatin1Char('"')));

        QStringList l_examples;
        // Picks out the long and the short spelling of one filter by their common start, in text
        // order.
        for (const QString& l_paragraph : l_paragraphs)
            if (l_paragraph.startsWith(l_first + QStringLiteral(" iscbr")))
                l_examples << l_paragraph;
        QCOMPARE(l_examples.size(), 2);
        FilterParser l_long, l_short;
        l_long.Parse(l_examples.at(0));
        l_short.Parse(l_examples.at(1));
        QVERIFY(l_examples.at(1).contains(QStringLiteral("mbr:320 mfs:10 mfif:8")));
        // Running both spellings through the same checks shows that they mean the same.
        for (const FilterParser* lp_filter : {&l_long, &l_short})
        {
            QCOMPARE(lp_filter->IncludeWords(), l_plain.IncludeWords());
            QVERIFY(lp_filter->ExcludeWords().isEmpty());
            QVERIFY(lp_filter->IsCbr());
            QVERIFY(!lp_filter->IsVbr());
            QCOMPARE(lp_filter->MinBitrate(), 320);
            // A megabyte is 1000000 bytes here: mfs:10 gives 10000000, not 10485760.
            QCOMPARE(lp_filter->MinFileSize(), qint64(10000000));
            QCOMPARE(lp_filter->MinFilesInFolder(), 8);
        }
        // The sentence is built from the parsed words, so changing the example without its
        // explanation fails.
        QVERIFY(
            l_paragraphs.contains(QStringLiteral("Will show all files with '") +
                                  l_plain.IncludeWords().join(QStringLiteral("' and '")) +
                                  QStringLiteral("' in their name or folder name, that are constant bitrate "
                                                 "encoded, of a minimum bitrate of 320, a minimum file size "
                                                 "of 10 megabytes and that are in folders with at least 8 "
                                                 "visible (non-filtered) files in them.")));
        QVERIFY(
            l_paragraphs.contains(QStringLiteral("minfilesize:number (show files with a minimum filesize of "
                                                 "number MB)")));
        QCOMPARE(l_paragraphs.size(), 32);
        QVERIFY(l_paragraphs.last().isEmpty());
    }
};

QUORVANE_TEST_MAIN(TestFilterHelp)
#include "tst_filter_help.moc"
