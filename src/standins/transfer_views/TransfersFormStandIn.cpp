#include "standins/transfer_views/TransfersFormStandIn.h"

#include "standins/trace/StandInTrace.h"

TransfersForm* transfersForm = nullptr;

TransfersForm::TransfersForm(QWidget* ip_parent) : StandInPage(QStringLiteral("TransfersForm"), ip_parent)
{
    transfersForm = this;
}

TransfersForm::~TransfersForm()
{
    if (transfersForm == this)
        transfersForm = nullptr;
}

void TransfersForm::Init()
{
    TraceStandIn(QStringLiteral("TransfersForm::Init"));
    if (dataSaver)
        dataSaver->AddDataLoadedEventHandler(this);
}

void TransfersForm::DataLoaded()
{
    TraceStandIn(QStringLiteral("TransfersForm::DataLoaded"));
}

void TransfersForm::RecolorEntries()
{
    TraceStandIn(QStringLiteral("TransfersForm::RecolorEntries"));
}
