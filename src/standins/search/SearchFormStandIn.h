// Stand-in for the search view the main window embeds, with its construction and start-up steps. It shows
// only a page saying the view is not built yet; the search views replace it.
#pragma once

#include "standins/page/StandInPage.h"
#include "store/DataSaver.h"

class SearchForm : public StandInPage, public DataLoadedEventHandler
{
    Q_OBJECT

public:
    explicit SearchForm(QWidget* ip_parent = nullptr);
    void Init();
    void DataLoaded() override;
};
