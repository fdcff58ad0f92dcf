#include "settings/ChangeListeningPortDialog.h"

#include "store/Settings.h"

#include "ui_ChangeListeningPortDialog.h"

#include <QMessageBox>

namespace
{
const int g_highestPort = 65535;

class ToolkitInformationBoxes : public ChangeListeningPortDialog::InformationBoxes
{
public:
    void Information(QWidget* ip_parent, const QString& i_title, const QString& i_text) override
    {
        QMessageBox::information(ip_parent, i_title, i_text, QMessageBox::Ok);
    }
};

ToolkitInformationBoxes g_toolkitBoxes;

bool IsPort(int i_port)
{
    return i_port >= 1 && i_port <= g_highestPort;
}

// The port the next start will listen on: a pending change when there is a usable one, else the port in
// use.
int NextStartPort()
{
    const int l_pending = GetSettingInt("new_listening_port");
    return IsPort(l_pending) ? l_pending : GetSettingInt("listening_port");
}
} // namespace

int ObfuscatedPortFor(int i_listeningPort)
{
    if (i_listeningPort < 1 || i_listeningPort >= g_highestPort)
        return 0;
    return i_listeningPort + 1;
}

ChangeListeningPortDialog::ChangeListeningPortDialog(QWidget* ip_parent, InformationBoxes* ip_boxes)
    : QDialog(ip_parent), mp_ui(new Ui::ChangeListeningPortDialog),
      mp_boxes(ip_boxes ? ip_boxes : &g_toolkitBoxes)
{
    mp_ui->setupUi(this);
    // A first digit 1 to 9, then up to four more digits; blanks are not part of the text, so fewer digits
    // do.
    mp_ui->portEdit->setInputMask(QStringLiteral("D9999"));
    const int l_port = NextStartPort();
    mp_ui->portEdit->setText(l_port > 0 ? QString::number(l_port) : QString());
}

ChangeListeningPortDialog::~ChangeListeningPortDialog()
{
    delete mp_ui;
}

void ChangeListeningPortDialog::accept()
{
    // Empty text reads as 0; the mask allows five digits, so numbers up to 99999 arrive here.
    const int l_port = mp_ui->portEdit->text().toInt();
    if (!IsPort(l_port))
    {
        mp_boxes->Information(this, QStringLiteral("Invalid Port Number"),
                              QStringLiteral("Port number must be in the range of 1 to 65535."));
        return;
    }
    // Compared with what the next start would use, so that typing the port in use takes a pending change
    // back instead of being refused as no change.
    if (l_port == NextStartPort())
    {
        mp_boxes->Information(this, QStringLiteral("Port Number Not Changed"),
                              QStringLiteral("Port number has not been changed."));
        return;
    }

    QDialog::accept();
    // The port in use as the pending value cancels a change: the next start keeps that port.
    SetChosenSetting("new_listening_port", Value(l_port));
    mp_boxes->Information(
        this, QStringLiteral("Change to Listening Port Pending"),
        QStringLiteral("Changes to the listening port will take effect after a client restart."));
    deleteLater();
}
