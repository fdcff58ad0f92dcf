// Stand-in for the transfers view the main window embeds, with its construction and start-up steps. It shows
// only a page saying the view is not built yet; the transfer views replace it.
#pragma once

#include "standins/page/StandInPage.h"
#include "store/DataSaver.h"

class TransfersForm : public StandInPage, public DataLoadedEventHandler
{
    Q_OBJECT

public:
    explicit TransfersForm(QWidget* ip_parent = nullptr);
    ~TransfersForm() override;
    void Init();
    void DataLoaded() override;
    // The colour dialog's call after a save; there are no rows to recolour yet.
    void RecolorEntries();
};

extern TransfersForm* transfersForm;
