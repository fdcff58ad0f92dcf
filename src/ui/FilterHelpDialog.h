// The one help window of the filter syntax, shared by the filter boxes of every result, browse and upload
// tab. It only shows a fixed text; it never reads or changes a filter.
#pragma once

#include <QDialog>

class QHBoxLayout;
class QPushButton;
class QTextEdit;
class QVBoxLayout;

// The form of the dialog, built in code.
class Ui_FilterHelpDialog
{
public:
    QHBoxLayout* horizontalLayout_2 = nullptr;
    QVBoxLayout* verticalLayout = nullptr;
    QTextEdit* textEdit = nullptr;
    QHBoxLayout* horizontalLayout = nullptr;
    QPushButton* pushButton = nullptr;

    void setupUi(QDialog* ip_dialog);
};

class FilterHelpDialog : public QDialog
{
    Q_OBJECT
public:
    explicit FilterHelpDialog(QWidget* ip_parent = nullptr);
    ~FilterHelpDialog() override;

    // The rich text the dialog shows.
    static QString HelpText();
    // What a filter form's help button does: shows the open dialog, or opens one parented to the form.
    static FilterHelpDialog* ShowFor(QWidget* ip_form);

    Ui_FilterHelpDialog ui;
};

extern FilterHelpDialog* filterHelpDialog;
