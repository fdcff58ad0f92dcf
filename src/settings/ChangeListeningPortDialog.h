// The listening-port dialog: records the port wished for the next start in "new_listening_port". It never
// changes the port in use and never touches the listeners or the session.
#pragma once

#include <QDialog>
#include <QString>

namespace Ui
{
class ChangeListeningPortDialog;
}

// The obfuscated port that goes with a listening port: the next port up, or 0 (none) when the listening
// port is the last one (65535) or not a port at all; never 65536.
int ObfuscatedPortFor(int i_listeningPort);

class ChangeListeningPortDialog : public QDialog
{
    Q_OBJECT

public:
    // Shows the dialog's modal information boxes; the default is the toolkit's message box.
    class InformationBoxes
    {
    public:
        virtual ~InformationBoxes() = default;
        virtual void Information(QWidget* ip_parent, const QString& i_title, const QString& i_text) = 0;
    };

    // `ip_boxes` (kept, not owned; null: the toolkit's boxes) must outlive the dialog.
    explicit ChangeListeningPortDialog(QWidget* ip_parent = nullptr, InformationBoxes* ip_boxes = nullptr);
    ~ChangeListeningPortDialog() override;

public slots:
    // Refuses a number outside 1..65535 or equal to the port the next start would use (a pending change, else
    // "listening_port"); otherwise stores it, says it applies after a restart and deletes the dialog.
    void accept() override;

private:
    Ui::ChangeListeningPortDialog* mp_ui;
    InformationBoxes* mp_boxes;
};
