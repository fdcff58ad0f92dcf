/*
 * Publishes the page through sharesForm for as long as it lives and turns start-up and browse
 * requests into trace lines. Callers of the two browse methods must be ready for a null result.
 */
#include "standins/sharing_views/SharesFormStandIn.h"

#include "standins/trace/StandInTrace.h"

SharesForm* sharesForm = nullptr;

SharesForm::SharesForm(QWidget* ip_parent) : StandInPage(QStringLiteral("SharesForm"), ip_parent)
{
    sharesForm = this;
}

SharesForm::~SharesForm()
{
    // With two pages alive the global names the later one, which deleting the earlier must not
    // clear.
    if (sharesForm == this)
        sharesForm = nullptr;
}

void SharesForm::Init()
{
    TraceStandIn(QStringLiteral("SharesForm::Init"));
}

ShareForm* SharesForm::OpenShareBrowse(QString i_user)
{
    TraceStandIn(QStringLiteral("SharesForm::OpenShareBrowse %1").arg(i_user));
    return nullptr;
}

UploadForm* SharesForm::OpenUploadBrowse(QString i_user)
{
    TraceStandIn(QStringLiteral("SharesForm::OpenUploadBrowse %1").arg(i_user));
    return nullptr;
}
