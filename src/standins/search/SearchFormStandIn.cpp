#include "standins/search/SearchFormStandIn.h"

#include "standins/trace/StandInTrace.h"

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
