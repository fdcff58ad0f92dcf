// The dialog in which the user picks the fourteen interface, chat and transfer colours. Edits live only in
// its previews until "Save Colors" applies and stores all of them at once; it never touches the store or the
// application palette before that, and it deletes itself however it closes.
#pragma once

#include <QDialog>

class QLineEdit;
class Ui_ColorSelectionDialog;

class ColorSelectionDialog : public QDialog
{
    Q_OBJECT

public:
    // Fills the previews from the palette in force and the stored colours; the caller shows the dialog.
    explicit ColorSelectionDialog(QWidget* ip_parent = nullptr);
    ~ColorSelectionDialog() override;

public slots:
    void OnChangeWindowBackground();
    void OnChangeWindowText();
    void OnChangeInputBackground();
    void OnChangeInputText();
    void OnChangeButtonBackground();
    void OnChangeButtonText();
    void OnSaveColors();
    void OnResetToDefaults();
    void OnChangeTransferComplete();
    void OnChangeTransferQueued();
    void OnChangeTransferInProgress();
    void OnChangeTransferFailed();
    void OnChangeTransferOther();
    void OnChangeChatUsername();
    void OnChangeChatTimestamp();
    void OnChangeChatStatus();

private:
    void ChangeColor(QLineEdit* ip_preview);
    // The preview for the interface role or colour key in the same position of the tables in the source.
    QLineEdit* InterfacePreview(int i_row) const;
    QLineEdit* StoredPreview(int i_row) const;

    Ui_ColorSelectionDialog* mp_ui = nullptr;
};
