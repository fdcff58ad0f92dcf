// Stand-ins for the main views of later subsystems that the main window embeds (transfers, search, user list,
// shares), with the construction and initialisation steps the shell calls. Each shows a page that says the
// view is not built yet and keeps no state of its own; each subsystem's own view replaces its stand-in.
#pragma once

#include "DataSaver.h"
#include "UserNoteDialogStandIn.h"

#include <QWidget>

class StandInPage : public QWidget
{
    Q_OBJECT

public:
    StandInPage(const QString& i_name, QWidget* ip_parent);
};

class TransfersForm : public StandInPage, public DataLoadedEventHandler
{
    Q_OBJECT

public:
    explicit TransfersForm(QWidget* ip_parent = nullptr);
    ~TransfersForm() override;
    void Init();
    void DataLoaded() override;
};

class SearchForm : public StandInPage, public DataLoadedEventHandler
{
    Q_OBJECT

public:
    explicit SearchForm(QWidget* ip_parent = nullptr);
    void Init();
    void DataLoaded() override;
};

class UserListForm : public StandInPage
{
    Q_OBJECT

public:
    explicit UserListForm(QWidget* ip_parent = nullptr);
    void Init();
};

class SharesForm : public StandInPage
{
    Q_OBJECT

public:
    explicit SharesForm(QWidget* ip_parent = nullptr);
    ~SharesForm() override;
    void Init();
};

extern TransfersForm* transfersForm;
extern SharesForm* sharesForm;
