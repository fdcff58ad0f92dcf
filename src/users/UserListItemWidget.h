// One row of the own user list. It orders online users first and then names without regard to letter case,
// and keeps the user's online state on the row, so that ordering never asks the store; it must only be put
// in the user list tree, whose view keeps that state in step with `is_online`.
#pragma once

#include <QTreeWidgetItem>

class UserListItemWidget : public QTreeWidgetItem
{
public:
    explicit UserListItemWidget(QTreeWidget* ip_tree);

    bool IsOnline() const { return m_online; }
    void SetOnline(bool i_online) { m_online = i_online; }

    bool operator<(const QTreeWidgetItem& i_other) const override;

private:
    bool m_online = false;
};
