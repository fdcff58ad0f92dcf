/*
 * Builds a page whose only content is its name with a fixed suffix, as in "SearchForm (not
 * available in this build)", and traces its creation.
 */
#include "standins/page/StandInPage.h"

#include "standins/trace/StandInTrace.h"

#include <QLabel>
#include <QVBoxLayout>

StandInPage::StandInPage(const QString& i_name, QWidget* ip_parent) : QWidget(ip_parent)
{
    auto* lp_layout = new QVBoxLayout(this);
    lp_layout->addWidget(new QLabel(i_name + QStringLiteral(" (not available in this build)"), this));
    TraceStandIn(i_name + QStringLiteral(" created"));
}
