// Stand-in for the shares view the main window embeds, with its construction and start-up steps. It shows
// only a page saying the view is not built yet; the sharing views replace it.
#pragma once

#include "standins/page/StandInPage.h"

class SharesForm : public StandInPage
{
    Q_OBJECT

public:
    explicit SharesForm(QWidget* ip_parent = nullptr);
    ~SharesForm() override;
    void Init();
};

extern SharesForm* sharesForm;
