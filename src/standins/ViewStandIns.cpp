/*
 * Builds placeholder pages that share one base, which shows the label and traces the creation. The
 * shell constructs a page and then calls its Init, which for the transfers and search pages also
 * registers them for the data load. The transfers and shares pages publish themselves in global
 * pointers until they are destroyed.
 */
#include "ViewStandIns.h"

#include "StandInTrace.h"

#include <QLabel>
#include <QVBoxLayout>

TransfersForm* transfersForm = nullptr;
SharesForm* sharesForm = nullptr;

StandInPage::StandInPage(const QString& i_name, QWidget* ip_parent) : QWidget(ip_parent)
{
    // Passing the page as parent installs the layout on it, and the page owns and deletes the
    // label too.
    auto* lp_layout = new QVBoxLayout(this);
    lp_layout->addWidget(new QLabel(i_name + QStringLiteral(" (not available in this build)"), this));
    TraceStandIn(i_name + QStringLiteral(" created"));
}

TransfersForm::TransfersForm(QWidget* ip_parent) : StandInPage(QStringLiteral("TransfersForm"), ip_parent)
{
    // The base constructor has already traced the creation by now, so the pointer is still unset
    // at that moment.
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
    // Registration waits for Init, so a page that is only constructed gets no DataLoaded call
    // through it. Without a data saver it is skipped.
    if (dataSaver)
        dataSaver->AddDataLoadedEventHandler(this);
}

void TransfersForm::DataLoaded()
{
    TraceStandIn(QStringLiteral("TransfersForm::DataLoaded"));
}

SearchForm::SearchForm(QWidget* ip_parent) : StandInPage(QStringLiteral("SearchForm"), ip_parent) {}

void SearchForm::Init()
{
    TraceStandIn(QStringLiteral("SearchForm::Init"));
    if (dataSaver)
        dataSaver->AddDataLoadedEventHandler(this);
}

void SearchForm::DataLoaded()
{
    TraceStandIn(QStringLiteral("SearchForm::DataLoaded"));
}

UserListForm::UserListForm(QWidget* ip_parent) : StandInPage(QStringLiteral("UserListForm"), ip_parent) {}

void UserListForm::Init()
{
    TraceStandIn(QStringLiteral("UserListForm::Init"));
}

SharesForm::SharesForm(QWidget* ip_parent) : StandInPage(QStringLiteral("SharesForm"), ip_parent)
{
    sharesForm = this;
}

SharesForm::~SharesForm()
{
    if (sharesForm == this)
        sharesForm = nullptr;
}

void SharesForm::Init()
{
    TraceStandIn(QStringLiteral("SharesForm::Init"));
}

