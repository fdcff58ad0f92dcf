#include "standins/search/SearchFormStandIn.h"

#include "standins/trace/StandInTrace.h"

SearchForm::SearchForm(QWidget* ip_parent) : StandInPage(QStringLiteral("SearchForm"), ip_parent) {}

void SearchForm::Init()
{
    TraceStandIn(QStringLiteral("SearchForm::Init"));
    // A download keeps the search it was started from, saved with it; the transfer queue exists by now.
    Type* lp_entry = d.HasType("download_entry");
    Type* lp_text = d.HasType("search_request_text");
    if (lp_entry && lp_text && !lp_entry->Relations().count(lp_text))
    {
        lp_entry->RelateToType(lp_text, 1, 0, false);
        if (dataSaver)
            dataSaver->AddSavedByConnectionType("search_request_text", "download_entry");
    }
    if (dataSaver)
        dataSaver->AddDataLoadedEventHandler(this);
}

void SearchForm::DataLoaded()
{
    TraceStandIn(QStringLiteral("SearchForm::DataLoaded"));
}
