#include "users/UserListItemWidget.h"

#include "store/Data.h"

UserListItemWidget::UserListItemWidget(QTreeWidget* ip_tree) : QTreeWidgetItem(ip_tree) {}

bool UserListItemWidget::operator<(const QTreeWidgetItem& i_other) const
{
    const auto* lp_other = dynamic_cast<const UserListItemWidget*>(&i_other);
    // Another kind of row has no state of its own: the store tells.
    const bool l_otherOnline =
        lp_other ? lp_other->m_online
                 : ::d.GetType("user")->HasItem(Value(i_other.text(0))).IsConnected("is_online");
    if (m_online != l_otherOnline)
        return m_online;
    return text(0).compare(i_other.text(0), Qt::CaseInsensitive) < 0;
}
