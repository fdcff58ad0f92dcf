/*
 * Traces how the view's start-up falls in with the loading of the store. The constructor only
 * publishes the page in transfersForm; Init does the subscribing, and tests transferQueueManager
 * and dataSaver just once, so both must exist by then for their events to be traced.
 */
#include "standins/transfer_views/TransfersFormStandIn.h"

#include "standins/trace/StandInTrace.h"
#include "transfers/TransferQueueManager.h"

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

// Call once: a second call would connect the lambda again, and each TransfersLoaded would be
// traced twice.
void TransfersForm::Init()
{
    TraceStandIn(QStringLiteral("TransfersForm::Init"));
    // The real view adds its download rows only once the queue has reset the loaded downloads.
    if (transferQueueManager)
        connect(transferQueueManager, &TransferQueueManager::TransfersLoaded, this,
                [] { TraceStandIn(QStringLiteral("TransfersForm: TransfersLoaded")); });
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
