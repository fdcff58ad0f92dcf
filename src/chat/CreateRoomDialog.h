// The dialog that joins a room by name, creating it (optionally private) when the server has none: it only
// asks the server session; the room's tab opens when the server confirms. At most one exists at a time.
#pragma once

#include <QDialog>

namespace Ui
{
class CreateRoomDialog;
}

class CreateRoomDialog : public QDialog
{
    Q_OBJECT

public:
    explicit CreateRoomDialog(QWidget* ip_parent = nullptr);
    ~CreateRoomDialog() override;

    // The "create_room" action: shows the existing dialog as it was left, or a new one.
    static CreateRoomDialog* Open(QWidget* ip_parent);

public slots:
    // A blank name does nothing; otherwise the request goes out, and the dialog closes and is deleted once
    // control is back in the event loop.
    void OnButtonClicked();

private:
    Ui::CreateRoomDialog* mp_ui;
};

extern CreateRoomDialog* createRoomDialog;
