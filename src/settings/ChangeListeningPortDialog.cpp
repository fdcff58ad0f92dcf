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
    mp_ui->portEdit->setText(GetSetting("listening_port"));
}

ChangeListeningPortDialog::~ChangeListeningPortDialog()
{
    delete mp_ui;
}

void ChangeListeningPortDialog::accept()
{
    // Empty text reads as 0; the mask allows five digits, so numbers up to 99999 arrive here.
    const int l_port = mp_ui->portEdit->text().toInt();
    if (l_port < 1 || l_port > g_highestPort)
    {
        mp_boxes->Information(this, QStringLiteral("Invalid Port Number"),
                              QStringLiteral("Port number must be in the range of 1 to 65535."));
        return;
    }
    // Compared with the port in use, never with a change still pending.
    if (l_port == GetSettingInt("listening_port"))
    {
        mp_boxes->Information(this, QStringLiteral("Port Number Not Changed"),
                              QStringLiteral("Port number has not been changed."));
        return;
    }

    QDialog::accept();
    SetSetting("new_listening_port", Value(l_port));
    mp_boxes->Information(
        this, QStringLiteral("Change to Listening Port Pending"),
        QStringLiteral("Changes to the listening port will take effect after a client restart."));
    deleteLater();
}
