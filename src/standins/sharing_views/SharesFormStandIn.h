// Stand-in for the shares view the main window embeds, with its construction and start-up steps. It shows
// only a page saying the view is not built yet; the sharing views replace it.
#pragma once

#include "standins/page/StandInPage.h"

class ShareForm;
class UploadForm;

class SharesForm : public StandInPage
{
    Q_OBJECT

public:
    explicit SharesForm(QWidget* ip_parent = nullptr);
    ~SharesForm() override;
    void Init();
    // Recorded only; no tab exists here, so the result is null.
    ShareForm* OpenShareBrowse(QString i_user);
    UploadForm* OpenUploadBrowse(QString i_user);
};

extern SharesForm* sharesForm;
